// Helpers for the container tests: a private temporary folder, fixture
// files made there with the real archive tools, and an inventory that
// holds the container's own entry before it is unpacked.
#ifndef KELT_TESTS_FORMATS_CONTAINERS_FIXTURE_H_
#define KELT_TESTS_FORMATS_CONTAINERS_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "formats/unpack.h"
#include "inv/inventory.h"
#include "walk/pipeline.h"

namespace kelt_test {

// The readers fed through the walk's entry pipeline into inv, which already
// holds the container's own entry rel, as a walk with unpacking on does.
inline platform::Status unpack(inv::Inventory& inv, const std::string& path, const std::string& rel) {
  walk::EntrySink sink(inv);
  return formats::unpack(sink, path, rel);
}
inline bool openRegistered(inv::Inventory& inv, const std::string& path, const std::string& rel) {
  walk::EntrySink sink(inv);
  return formats::openRegistered(sink, path, rel);
}

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kelt-containers-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Runs a shell command inside the folder, with the folder as HOME so no
  // tool writes into a real home. Returns the exit status.
  int sh(const std::string& cmd) const {
    std::string full = "cd '" + path_ + "' && HOME='" + path_ + "' bash -c '" + escape(cmd) + "' >/dev/null 2>&1";
    return std::system(full.c_str());
  }

  void write(const std::string& name, const std::string& bytes) const {
    auto p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    return out;
  }
  std::string path_;
};

inline bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// An inventory holding the container's own entry, as the walk leaves it
// before unpacking.
inline inv::Inventory withOwnEntry(const std::string& rel) {
  inv::Inventory inv;
  inv::Entry e;
  e.Path = rel;
  inv.Entries.push_back(e);
  return inv;
}

inline const inv::Entry* find(const inv::Inventory& inv, const std::string& path, const std::string& archive) {
  for (const auto& e : inv.Entries)
    if (e.Path == path && e.Archive == archive) return &e;
  return nullptr;
}

// The member paths recorded under archive, in inventory order.
inline std::vector<std::string> membersOf(const inv::Inventory& inv, const std::string& archive) {
  std::vector<std::string> out;
  for (const auto& e : inv.Entries)
    if (e.Archive == archive) out.push_back(e.Path);
  return out;
}

// "path sha256" of every member the registered reader lists for the file
// name in dir ("path reason" for a sealed member), and in *sealed the
// file's own reason.
inline std::set<std::string> memberDigests(const TempDir& dir, const std::string& name, std::string* sealed = nullptr);

// The lines of a text, as a set (a reference tool's listing).
inline std::set<std::string> lineSet(const std::string& text) {
  std::set<std::string> out;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) out.insert(l);
  return out;
}

inline std::string sealedOf(const inv::Inventory& inv, const std::string& rel) {
  const auto* e = find(inv, rel, "");
  return e ? e->Sealed : "<no entry>";
}

// Deterministic junk of n bytes.
inline std::string junk(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The (name, bytes) pairs of a fixture generator's listing: lines of
// "name<TAB>bytes in hex".
inline std::vector<std::pair<std::string, std::string>> hexListing(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string bytes;
    for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    out.emplace_back(line.substr(0, tab), std::move(bytes));
  }
  return out;
}

// The sentences of a container read only in part.
inline constexpr char kStopped[] = "this build stopped part way through it, so the rest was not checked";
inline constexpr char kTooMuch[] = "it unpacks to more than this build reads, so the rest was not checked";

// Puts the read limits back as they were when it goes out of scope.
class LimitsGuard {
 public:
  LimitsGuard() : saved_(formats::readLimits()) {}
  ~LimitsGuard() { formats::readLimits() = saved_; }

 private:
  formats::ReadLimits saved_;
};

inline std::set<std::string> memberDigests(const TempDir& dir, const std::string& name, std::string* sealed) {
  auto inv = withOwnEntry(name);
  EXPECT_TRUE(openRegistered(inv, dir / name, name));
  if (sealed) *sealed = sealedOf(inv, name);
  std::set<std::string> out;
  for (const auto& e : inv.Entries)
    if (e.Archive == name) out.insert(e.Path + " " + (e.Sealed.empty() ? e.SHA256.str() : e.Sealed.str()));
  return out;
}

}  // namespace kelt_test

#endif  // KELT_TESTS_FORMATS_CONTAINERS_FIXTURE_H_
