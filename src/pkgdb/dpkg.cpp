/*
 * Reads dpkg's hash lists and diversions into plain entries and rewrites the paths that were
 * diverted. Both readers go through eachLine, which caps the length of a line and so the memory a
 * list can take. applyDiversions works on the finished entries in place and matches them by path
 * and package.
 */
#include "pkgdb/dpkg.h"

#include <dirent.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "pkgdb/plainfile.h"
#include "pkgdb/text.h"
#include "platform/paths.h"

namespace pkgdb {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view kSuffix = ".md5sums";

// Calls fn with every line of in, line ends and a carriage return before
// them dropped. A line that with its end would pass kMaxListLine fails.
Status eachLine(platform::Reader& in, const std::string& name, const std::function<void(std::string_view)>& fn) {
  std::string buf;
  std::string chunk(65536, '\0');
  size_t start = 0;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
  };
  for (;;) {
    auto got = in.Read(chunk.data(), chunk.size());
    if (!got) return Fail(got.error());
    if (*got == 0) break;
    buf.append(chunk, 0, *got);
    for (;;) {
      const size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      // An overlong line is left in buf, so the size test after this loop sees it and fails the
      // read.
      if (nl - start + 1 > kMaxListLine) break;
      emit(std::string_view(buf).substr(start, nl - start));
      start = nl + 1;
    }
    // What remains has no line end yet or is too long. 65535 bytes may still be completed by a
    // newline, but 65536 would pass the limit with one.
    if (buf.size() - start >= kMaxListLine) {
      return Fail(fmt::format("{}: a line is longer than the {} bytes this reads", name, kMaxListLine));
    }
    // Only the unfinished line is carried into the next chunk. Views given to fn point into buf,
    // so fn must copy what it keeps.
    buf.erase(0, start);
    start = 0;
  }
  if (start < buf.size()) emit(std::string_view(buf).substr(start));
  return {};
}

}  // namespace

Status parseMD5Sums(platform::Reader& in, const std::string& name, const std::string& package,
                    std::vector<dpkgEntry>& out) {
  return eachLine(in, name, [&](std::string_view line) {
    // The hash fills bytes 0 to 31. Byte 33 onward is trimmed, which drops the second separating
    // space; the hash characters themselves are not checked.
    if (line.size() <= 33 || line[32] != ' ') return;
    const std::string_view path = trimSpace(line.substr(33));
    if (path.empty()) return;
    out.push_back({std::string(path), lower(line.substr(0, 32)), package});
  });
}

Result<std::vector<dpkgEntry>> readDpkgMD5Sums(const std::string& info) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an error.
  if (DIR* d = ::opendir(info.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n(e->d_name);
      if (n.size() >= kSuffix.size() && n.ends_with(kSuffix)) names.emplace_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<dpkgEntry> out;
  for (const std::string& n : names) {
    const std::string path = platform::paths::Join({info, n});
    auto f = OpenPlainFile(path);
    if (!f) return Fail(f.error());
    // "name:arch.md5sums" belongs to the package name.
    std::string package = n.substr(0, n.size() - kSuffix.size());
    // "libc6:amd64.md5sums" gives "libc6", the form applyDiversions compares with a diversion's
    // Package.
    if (const size_t colon = package.find(':'); colon != std::string::npos) package.resize(colon);
    if (auto s = parseMD5Sums(*f, path, package, out); !s) return Fail(s.error());
  }
  return out;
}

Result<std::vector<dpkgDiversion>> readDiversions(const std::string& path) {
  std::vector<dpkgDiversion> out;
  auto f = OpenPlainFile(path);
  if (!f) {
    if (f.error().IsNotExist()) return out;
    return Fail(f.error());
  }
  std::vector<std::string> group;
  auto s = eachLine(*f, path, [&](std::string_view line) {
    group.emplace_back(line);
    // Three lines in a row make one diversion: From, To, Package. An incomplete group at the end
    // is dropped without an error.
    if (group.size() == 3) {
      out.push_back({std::move(group[0]), std::move(group[1]), std::move(group[2])});
      group.clear();
    }
  });
  if (!s) return Fail(s.error());
  return out;
}

void applyDiversions(std::vector<dpkgEntry>& entries, const std::vector<dpkgDiversion>& diversions) {
  if (diversions.empty()) return;
  std::unordered_map<std::string_view, const dpkgDiversion*> byPath;
  // The keys are views into diversions, which must stay unchanged while the map is used. For a
  // repeated From the last one wins.
  for (const dpkgDiversion& d : diversions) byPath[d.From] = &d;
  std::string key;
  for (dpkgEntry& e : entries) {
    // Lists usually give "usr/bin/x" where a diversion says "/usr/bin/x", so the lookup key gets
    // the slash.
    key.assign(e.Path.starts_with('/') ? "" : "/");
    key += e.Path;
    auto it = byPath.find(key);
    // The diverting package keeps its own path. ":" equals no name cut at its colon, so a
    // diversion by hand moves every package's file.
    if (it == byPath.end() || it->second->Package == e.Package) continue;
    e.Path = it->second->To;
  }
}

}  // namespace pkgdb
