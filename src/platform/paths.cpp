/*
 * Handles slash-separated paths as plain text. Apart from Abs, which asks the system for the
 * working folder, nothing here touches the file system, so links are not followed and names need
 * not exist. Join, Dir, Abs and Rel all pass their text through Clean, and Rel needs that single
 * form to compare two paths segment by segment.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::paths {

// Scans p with r, one segment or slash a turn, and builds the answer in out. dotdot guards the
// root slash or the ".." segments already written, so "a/../../b" takes out through "a", "", ".."
// and "../b".
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out index past which ".." may remove a segment
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Leading empty parts add no slash, or {"", "a"} would become the rooted "/a"; a later empty
    // part only doubles a slash, which Clean merges.
    if (part.empty() && !any) continue;
    if (any) joined.push_back('/');
    joined.append(part);
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t i = p.rfind('/');
  if (i != std::string_view::npos) p.remove_prefix(i + 1);
  return std::string(p);
}

std::string Dir(std::string_view p) {
  size_t i = p.rfind('/');
  std::string_view dir = i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1);
  return Clean(dir);
}

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::string wd;
  std::string buf(4096, '\0');
  while (true) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      wd = buf.c_str();
      break;
    }
    // Doubles from 4096 while the name does not fit; a size of exactly 1 MiB may still double, so
    // the last try has 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return Fail(Error::Syscall("getwd", errno));
    buf.resize(buf.size() * 2);
  }
  return Join({wd, p});
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  // Equal paths must leave here, as the loop below stops only at a segment that differs.
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  auto cannot = [&] {
    return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  if (baseSlashed != targSlashed) return cannot();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A ".." left in base climbs to a folder whose name the text does not tell, so no way back can
  // be written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  // One ".." for each base segment left: base "a/b/c" and target "a/d" leave "b/c" and "d", which
  // gives "../../d".
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i)
      if (base[i] == '/') ++seps;
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

// Gives one element more than there are slashes: "" gives one empty element, "/a/" gives "", "a"
// and "".
std::vector<std::string> SplitSlash(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t i = p.find('/', start);
    if (i == std::string_view::npos) {
      out.emplace_back(p.substr(start));
      return out;
    }
    out.emplace_back(p.substr(start, i - start));
    start = i + 1;
  }
}

}  // namespace platform::paths
