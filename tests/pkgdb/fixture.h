// Helpers of the package-check tests: a temporary folder with a shell in
// it, and builders of rpm header blobs and SQLite pages from parts.
#ifndef KELT_TESTS_PKGDB_FIXTURE_H_
#define KELT_TESTS_PKGDB_FIXTURE_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pkgdb_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kelt-pkgdb-XXXXXX").string();
    path_ = mkdtemp(t.data());
    fs::permissions(path_, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  void write(const std::string& rel, const std::string& data) const {
    const fs::path p = *this / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(*this / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs cmd with /bin/sh in this folder; its exit code.
  int sh(const std::string& cmd) const {
    const std::string full = "cd '" + path_ + "' && " + cmd;
    const int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // What cmd prints on standard output.
  std::string out(const std::string& cmd) const {
    const std::string full = "cd '" + path_ + "' && " + cmd;
    std::string text;
    if (FILE* p = popen(full.c_str(), "r")) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      pclose(p);
    }
    return text;
  }

 private:
  std::string path_;
};

inline void putBE(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An rpm header blob made of entries given with their raw store bytes.
class HeaderBlob {
 public:
  // One entry; its data go into the store at the next offset (aligned to
  // 4 bytes for 32-bit integers, as rpm does).
  HeaderBlob& add(int32_t tag, int32_t type, const std::string& data, int32_t count) {
    if (type == 4) {
      while (store_.size() % 4) store_.push_back('\0');
    }
    index_.push_back({tag, type, static_cast<int32_t>(store_.size()), count});
    store_ += data;
    return *this;
  }
  // An entry whose offset and count are given as they are.
  HeaderBlob& raw(int32_t tag, int32_t type, int32_t offset, int32_t count) {
    index_.push_back({tag, type, offset, count});
    return *this;
  }
  HeaderBlob& strings(int32_t tag, const std::vector<std::string>& v, int32_t type = 8) {
    std::string d;
    for (const auto& s : v) d += s + '\0';
    return add(tag, type, d, static_cast<int32_t>(v.size()));
  }
  HeaderBlob& string(int32_t tag, const std::string& s) { return add(tag, 6, s + '\0', 1); }
  HeaderBlob& int32s(int32_t tag, const std::vector<int64_t>& v) {
    std::string d;
    for (int64_t x : v) putBE(d, static_cast<uint64_t>(x), 4);
    return add(tag, 4, d, static_cast<int32_t>(v.size()));
  }
  HeaderBlob& int16s(int32_t tag, const std::vector<int64_t>& v) {
    std::string d;
    for (int64_t x : v) putBE(d, static_cast<uint64_t>(x), 2);
    return add(tag, 3, d, static_cast<int32_t>(v.size()));
  }
  HeaderBlob& chars(int32_t tag, const std::vector<int>& v) {
    std::string d;
    for (int x : v) d.push_back(static_cast<char>(x));
    return add(tag, 1, d, static_cast<int32_t>(v.size()));
  }
  size_t storeSize() const { return store_.size(); }
  std::string blob(bool magic = false) const {
    std::string b;
    if (magic) b += std::string("\x8e\xad\xe8\x01\0\0\0\0", 8);
    putBE(b, index_.size(), 4);
    putBE(b, store_.size(), 4);
    for (const auto& e : index_) {
      putBE(b, static_cast<uint32_t>(e.tag), 4);
      putBE(b, static_cast<uint32_t>(e.type), 4);
      putBE(b, static_cast<uint32_t>(e.offset), 4);
      putBE(b, static_cast<uint32_t>(e.count), 4);
    }
    return b + store_;
  }

 private:
  struct Entry {
    int32_t tag, type, offset, count;
  };
  std::vector<Entry> index_;
  std::string store_;
};

}  // namespace pkgdb_test

#endif  // KELT_TESTS_PKGDB_FIXTURE_H_
