// Outside tools that judge what the program wrote: Debian's python3 for
// JSON and the SARIF schema, the SARIF validator that scripts/setup pins
// under build/tools, and a headless browser for the report page. Each runs
// with no network, and with a home of the test's own.
#ifndef KELT_TESTS_SUPPORT_ORACLES_H_
#define KELT_TESTS_SUPPORT_ORACLES_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct Said {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs a shell command line; paths in it must need no quoting beyond '...'.
inline Said shell(const std::string& cmd) {
  const std::string out = std::filesystem::temp_directory_path() / ("kelt-oracle-" + std::to_string(getpid()));
  const int status = std::system((cmd + " >" + out + " 2>&1").c_str());
  Said s;
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  s.out = ss.str();
  std::filesystem::remove(out);
  return s;
}

// The prefix that runs a command in a network namespace of its own.
inline std::string netless() { return geteuid() == 0 ? "unshare -n " : "unshare -rn "; }

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Whether Debian's python3 reads the file as one JSON document.
inline bool pythonReadsJSON(const std::string& path) {
  return shell("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " +
               quoted(path))
             .code == 0;
}

// The errors the SARIF validator finds in a log, one line each; a missing
// validator, a failed run or a missing answer is an error too. Its own
// answer goes to work/validated.sarif.
inline std::vector<std::string> validatorErrors(const std::string& log, const std::string& work) {
  const std::string tool = KELT_SARIF_MULTITOOL;
  if (access(tool.c_str(), X_OK) != 0) return {"no SARIF validator at " + tool + ": run scripts/setup"};
  const std::string answer = work + "/validated.sarif";
  std::filesystem::remove(answer);
  const Said s = shell("env HOME=" + quoted(work) + " DOTNET_CLI_TELEMETRY_OPTOUT=1 " + netless() + quoted(tool) +
                       " validate " + quoted(log) + " -o " + quoted(answer) + " --log ForceOverwrite");
  if (s.code != 0) return {"the validator failed: " + s.out};
  std::ifstream in(answer, std::ios::binary);
  if (!in) return {"the validator wrote no answer: " + s.out};
  std::vector<std::string> errors;
  try {
    const auto doc = nlohmann::json::parse(in);
    for (const auto& run : doc.at("runs")) {
      if (!run.contains("results")) continue;
      for (const auto& r : run["results"]) {
        if (r.value("level", "warning") == "error") errors.push_back(r.value("ruleId", "?") + ": " + r.dump());
      }
    }
  } catch (const std::exception& e) {
    errors.push_back(std::string("the validator's answer does not read: ") + e.what());
  }
  return errors;
}

// What the published SARIF 2.1.0 schema (the copy that comes with the
// validator) says against a log; "" when it accepts it.
inline std::string schemaErrors(const std::string& log) {
  const std::string schema = (std::filesystem::path(KELT_SARIF_MULTITOOL).parent_path() / "sarif-2.1.0.json").string();
  if (access(schema.c_str(), R_OK) != 0) return "no SARIF schema at " + schema + ": run scripts/setup";
  const Said s = shell(
      "/usr/bin/python3 -c 'import json,sys,jsonschema\n"
      "schema = json.load(open(sys.argv[1], encoding=\"utf-8-sig\"))\n"
      "doc = json.load(open(sys.argv[2], encoding=\"utf-8\"))\n"
      "errors = list(jsonschema.Draft202012Validator(schema).iter_errors(doc))\n"
      "for e in errors: print(e.json_path, e.message)\n"
      "sys.exit(1 if errors else 0)' " +
      quoted(schema) + " " + quoted(log));
  return s.code == 0 ? "" : (s.out.empty() ? "jsonschema failed" : s.out);
}

// Opens a page in a headless browser with no network and a fresh profile,
// dumps its DOM, prints it to PDF, and has tests/data/report/pagecheck.py
// judge it; words must show in the page's text and in the printed copy.
// The code is the checker's (0: nothing loads, runs or logs).
// The headless browser's command line up to the page: no network, a fresh
// home under dir.
inline std::string browserCommand(const std::string& dir) {
  return "env HOME=" + quoted(dir + "/home") + " " + netless() +
         "timeout 60 chromium --headless --no-sandbox --disable-gpu "
         "--disable-background-networking --disable-component-update --disable-sync "
         "--no-first-run ";
}

// Opens a page in the headless browser with a fresh profile and dumps the
// DOM its scripts left; dir (made afresh) then holds dom.html, browser.log
// and net.json, the network log. The code is 0 when the page loaded.
inline Said dumpDOM(const std::string& page, const std::string& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir + "/home");
  const Said dom = shell(browserCommand(dir) + "--user-data-dir=" + quoted(dir + "/profile-dom") +
                         " --enable-logging=stderr --v=0 --log-net-log=" + quoted(dir + "/net.json") +
                         " --dump-dom " + quoted("file://" + page) + " >" + quoted(dir + "/dom.html") + " 2>" +
                         quoted(dir + "/browser.log") + "; echo $?");
  if (dom.out.substr(0, 1) != "0") return {-1, "the browser did not load the page: " + dom.out};
  return {0, ""};
}

inline Said browse(const std::string& page, const std::string& work, const std::vector<std::string>& words) {
  namespace fs = std::filesystem;
  const std::string dir = work + "/browser";
  if (Said dom = dumpDOM(page, dir); dom.code != 0) return dom;
  const std::string common = browserCommand(dir);
  const std::string url = quoted("file://" + page);
  const Said pdf = shell(common + "--user-data-dir=" + quoted(dir + "/profile-pdf") +
                         " --print-to-pdf=" + quoted(dir + "/page.pdf") + " " + url);
  if (!fs::exists(dir + "/page.pdf")) return {-1, "the browser printed no PDF: " + pdf.out};
  const Said text = shell("pdftotext " + quoted(dir + "/page.pdf") + " " + quoted(dir + "/page.txt"));
  if (text.code != 0) return {-1, "pdftotext failed: " + text.out};
  std::string cmd = "/usr/bin/python3 " + quoted(std::string(KELT_TEST_DATA) + "/report/pagecheck.py") + " " +
                    quoted(page) + " " + quoted(dir + "/dom.html") + " " + quoted(dir + "/browser.log") + " " +
                    quoted(dir + "/net.json") + " " + quoted(dir + "/page.txt");
  for (const auto& w : words) cmd += " " + quoted(w);
  return shell(cmd);
}

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_ORACLES_H_
