#include "inv/watch.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/fileio.h"
#include "platform/unicode.h"

namespace inv {

namespace {

// One piece of a segment pattern; every kind but kStar takes exactly one
// character, which is what lets the star matcher below backtrack linearly.
struct token {
  enum Kind { kLiteral, kAny, kStar, kClass } kind = kLiteral;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

struct segmentPattern {
  bool doubleStar = false;
  bool malformed = false;
  std::vector<token> tokens;
  // Most built-in segments are a plain name or "*" and a suffix: those are
  // compared as bytes, which gives the same answer when the text is valid
  // UTF-8 holding no U+FFFD (no path character can then straddle it).
  enum Shape { kGeneral, kLiteral, kSuffix } shape = kGeneral;
  std::string text;
};

void classify(segmentPattern* p) {
  if (p->doubleStar || p->malformed) return;
  size_t first = 0;
  if (!p->tokens.empty() && p->tokens[0].kind == token::kStar) first = 1;
  std::string text;
  for (size_t i = first; i < p->tokens.size(); ++i) {
    const token& t = p->tokens[i];
    if (t.kind != token::kLiteral || t.c == platform::utf8::kReplacement) return;
    platform::utf8::Append(&text, t.c);
  }
  p->shape = first == 0 ? segmentPattern::kLiteral : segmentPattern::kSuffix;
  p->text = std::move(text);
}

// Reads one class item character at s[*i]: a backslash escapes anything,
// while a bare "-" or "]" cannot stand as an item.
bool classChar(std::string_view s, size_t* i, char32_t* out) {
  if (*i >= s.size()) return false;
  if (s[*i] == '-' || s[*i] == ']') return false;
  if (s[*i] == '\\') {
    ++*i;
    if (*i >= s.size()) return false;
  }
  size_t len;
  *out = platform::utf8::Decode(s, *i, &len);
  *i += len;
  return true;
}

segmentPattern parseSegment(std::string_view s) {
  segmentPattern p;
  if (s == "**") {
    p.doubleStar = true;
    return p;
  }
  auto bad = [&p] {
    p.malformed = true;
    p.tokens.clear();
    return p;
  };
  size_t i = 0;
  while (i < s.size()) {
    token t;
    const char b = s[i];
    if (b == '*') {
      ++i;
      if (!p.tokens.empty() && p.tokens.back().kind == token::kStar) continue;
      t.kind = token::kStar;
    } else if (b == '?') {
      ++i;
      t.kind = token::kAny;
    } else if (b == '\\') {
      ++i;
      if (i >= s.size()) return bad();
      size_t len;
      t.c = platform::utf8::Decode(s, i, &len);
      i += len;
    } else if (b == '[') {
      ++i;
      t.kind = token::kClass;
      if (i < s.size() && s[i] == '^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i >= s.size()) return bad();  // never closed
        if (s[i] == ']') {
          if (t.ranges.empty()) return bad();
          ++i;
          break;
        }
        char32_t lo, hi;
        if (!classChar(s, &i, &lo)) return bad();
        hi = lo;
        if (i < s.size() && s[i] == '-') {
          ++i;
          if (!classChar(s, &i, &hi)) return bad();
        }
        t.ranges.emplace_back(lo, hi);
      }
    } else {
      size_t len;
      t.c = platform::utf8::Decode(s, i, &len);
      i += len;
    }
    p.tokens.push_back(std::move(t));
  }
  classify(&p);
  return p;
}

bool tokenMatches(const token& t, char32_t c) {
  switch (t.kind) {
    case token::kAny:
      return true;
    case token::kClass: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (lo <= c && c <= hi) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    case token::kLiteral:
      return t.c == c;
    case token::kStar:
      break;
  }
  return false;
}

bool segmentMatches(const segmentPattern& p, std::string_view seg) {
  if (p.malformed) return false;
  if (p.shape == segmentPattern::kLiteral) return seg == p.text;
  if (p.shape == segmentPattern::kSuffix) return seg.ends_with(p.text);
  const auto& toks = p.tokens;
  size_t ti = 0, si = 0;
  size_t starTi = std::string_view::npos, starSi = 0;
  while (si < seg.size()) {
    if (ti < toks.size() && toks[ti].kind == token::kStar) {
      starTi = ti++;
      starSi = si;
      continue;
    }
    if (ti < toks.size()) {
      size_t len;
      char32_t c = platform::utf8::Decode(seg, si, &len);
      if (tokenMatches(toks[ti], c)) {
        ++ti;
        si += len;
        continue;
      }
    }
    if (starTi == std::string_view::npos) return false;
    // Let the last star take one more character and retry after it.
    size_t len;
    platform::utf8::Decode(seg, starSi, &len);
    starSi += len;
    si = starSi;
    ti = starTi + 1;
  }
  while (ti < toks.size() && toks[ti].kind == token::kStar) ++ti;
  return ti == toks.size();
}

// p's segments between slashes, into out (emptied first).
void splitSlashInto(std::string_view p, std::vector<std::string_view>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    size_t i = p.find('/', start);
    if (i == std::string_view::npos) {
      out.push_back(p.substr(start));
      return;
    }
    out.push_back(p.substr(start, i - start));
    start = i + 1;
  }
}

std::vector<std::string_view> splitSlash(std::string_view p) {
  std::vector<std::string_view> out;
  splitSlashInto(p, out);
  return out;
}

// patterns[pi:] against segments[si:] for every pi and si, from the end,
// so neither "**" nor a deep path costs recursion or repeated work.
bool matchPlan(std::span<const segmentPattern> pats, std::span<const std::string_view> segs) {
  const size_t P = pats.size(), S = segs.size();
  // The last pattern segment, unless "**", can only pair with the last path
  // segment: testing it first rejects most paths at once.
  if (P > 0 && !pats[P - 1].doubleStar && (S == 0 || !segmentMatches(pats[P - 1], segs[S - 1]))) return false;
  // "**/name", the shape of most globs: the last segment decides alone.
  if (P == 2 && pats[0].doubleStar && !pats[1].doubleStar) return true;
  std::vector<char> next(S + 1, 0), cur(S + 1, 0);
  next[S] = 1;  // no patterns left: only the end of the path matches
  for (size_t pi = P; pi-- > 0;) {
    if (pats[pi].doubleStar) {
      char any = 0;
      for (size_t si = S + 1; si-- > 0;) {
        any = any || next[si];
        cur[si] = any;
      }
    } else {
      cur[S] = 0;
      for (size_t si = 0; si < S; ++si) cur[si] = next[si + 1] && segmentMatches(pats[pi], segs[si]);
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

}  // namespace

struct compiledGlob {
  std::string source;   // the glob as given
  std::string lowered;  // lower-cased, for the equality test
  std::vector<segmentPattern> segments;
  // The plain names among the segments: a path that lacks one of them as a
  // whole segment cannot match, which rejects most paths before the plan
  // runs ("**/.github/instructions/*" needs ".github" and "instructions").
  std::vector<std::string_view> names;  // views into segments, so never copied

  compiledGlob() = default;
  compiledGlob(const compiledGlob&) = delete;
  compiledGlob& operator=(const compiledGlob&) = delete;
};

namespace {

std::shared_ptr<const compiledGlob> compile(std::string_view glob, bool lower) {
  auto g = std::make_shared<compiledGlob>();
  g->source = std::string(glob);
  g->lowered = lower ? platform::utf8::ToLower(glob) : std::string(glob);
  for (std::string_view seg : splitSlash(g->lowered)) g->segments.push_back(parseSegment(seg));
  for (const segmentPattern& seg : g->segments) {
    if (seg.shape == segmentPattern::kLiteral && !seg.doubleStar && !seg.malformed) g->names.push_back(seg.text);
  }
  return g;
}

bool matchCompiled(const compiledGlob& g, std::string_view path, std::span<const std::string_view> segs) {
  if (g.lowered == path) return true;
  // The last segment first, as matchPlan tests it: it rejects most paths
  // for less than the names do.
  const auto& pats = g.segments;
  if (!pats.empty() && !pats.back().doubleStar && (segs.empty() || !segmentMatches(pats.back(), segs.back())))
    return false;
  for (std::string_view name : g.names) {
    if (std::find(segs.begin(), segs.end(), name) == segs.end()) return false;
  }
  return matchPlan(g.segments, segs);
}

}  // namespace

Watch::Watch(std::vector<std::string> list) : globs(std::move(list)) {
  compiled_.reserve(globs.size());
  for (const std::string& g : globs) compiled_.push_back(compile(g, true));
}

bool Watch::match(std::string_view path) const {
  // Every entry of a walk is asked about, most of them with plain ASCII
  // names: those are lowered here, into buffers each thread keeps, as
  // ToLower lowers ASCII.
  thread_local std::string lowered;
  thread_local std::vector<std::string_view> segs;
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    lowered.resize(path.size());
    std::transform(path.begin(), path.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  } else {
    lowered = platform::utf8::ToLower(path);
  }
  splitSlashInto(lowered, segs);
  return matchLowered(lowered, segs);
}

bool Watch::matchLowered(std::string_view lowered, std::span<const std::string_view> segs) const {
  for (size_t i = 0; i < globs.size(); ++i) {
    if (i < compiled_.size() && compiled_[i]->source == globs[i]) {
      if (matchCompiled(*compiled_[i], lowered, segs)) return true;
    } else if (matchCompiled(*compile(globs[i], true), lowered, segs)) {
      return true;
    }
  }
  return false;
}

bool GlobWellFormed(std::string_view pattern) {
  for (std::string_view seg : splitSlash(pattern)) {
    if (parseSegment(seg).malformed) return false;
  }
  return true;
}

bool matchSegments(std::span<const std::string_view> patterns, std::span<const std::string_view> segments) {
  std::vector<segmentPattern> plan;
  plan.reserve(patterns.size());
  for (std::string_view p : patterns) plan.push_back(parseSegment(p));
  return matchPlan(plan, segments);
}

bool globMatch(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  const auto g = compile(pattern, false);
  return matchPlan(g->segments, splitSlash(path));
}

bool PathMatches(std::string_view pattern, std::string_view path) {
  return globMatch(platform::utf8::ToLower(pattern), platform::utf8::ToLower(path));
}

namespace {

// The files that build, install, start or steer a project: CI and build
// scripts, package hooks, service and schedule units, editor tasks and the
// instruction files of coding agents.
const std::vector<std::string>& entryPointGlobs() {
  static const std::vector<std::string> kGlobs = {
      "**/configure", "**/configure.ac", "**/Makefile", "**/Makefile.am", "**/CMakeLists.txt",
      "**/build.gradle", "**/build.gradle.kts", "**/pom.xml", "**/setup.py", "**/pyproject.toml",
      "**/package.json", "**/Cargo.toml", "**/build.rs", "**/Dockerfile", "**/.github/workflows/*",
      "**/action.yml", "**/action.yaml", "**/.gitlab-ci.yml", "**/Jenkinsfile", "**/*.m4",
      "**/*.gemspec", "**/binding.gyp", "**/postinstall.js", "**/preinstall.js", "**/install.js",
      "**/postinstall.sh", "**/preinstall.sh", "**/.npmrc", "**/.yarnrc.yml", "**/.pnpmfile.cjs",
      "**/.cargo/config.toml", "**/gradle/wrapper/gradle-wrapper.properties", "**/gradlew",
      "**/settings.gradle", "**/settings.gradle.kts", "**/Rakefile", "**/Gemfile", "**/conftest.py",
      "**/setup.cfg", "**/DEBIAN/preinst", "**/DEBIAN/postinst", "**/DEBIAN/prerm", "**/DEBIAN/postrm",
      "**/Scripts/preinstall", "**/Scripts/postinstall", "**/.git/hooks/*", "**/.git/config",
      "**/.git/info/attributes", "**/*.service", "**/*.timer", "**/cron.d/*", "**/crontab",
      "**/LaunchAgents/*", "**/LaunchDaemons/*", "**/profile.d/*", "**/Startup/*",
      "**/.circleci/config.yml", "**/azure-pipelines.yml", "**/.travis.yml", "**/bitbucket-pipelines.yml",
      "**/docker-compose.yml", "**/docker-compose.yaml", "**/.devcontainer/*", "**/.vscode/tasks.json",
      "**/CLAUDE.md", "**/AGENTS.md", "**/GEMINI.md", "**/SKILL.md", "**/.cursorrules",
      "**/.cursor/rules/*", "**/.windsurfrules", "**/.clinerules", "**/.roorules", "**/.aider.conf.yml",
      "**/.github/copilot-instructions.md", "**/.github/instructions/*", "**/.mcp.json", "**/mcp.json",
      "**/.claude/settings.json", "**/.claude/hooks/*", "**/.claude/skills/**", "**/.vscode/mcp.json",
  };
  return kGlobs;
}

// Blanks, tabs and carriage returns only: other white space is part of a glob.
std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const Watch& entryPoints() {
  static const Watch w(entryPointGlobs());
  return w;
}

const Watch& agentFiles() {
  // Coding agents' instruction, settings and tool files.
  static const Watch w({
      "**/CLAUDE.md", "**/AGENTS.md", "**/GEMINI.md", "**/SKILL.md", "**/.cursorrules",
      "**/.cursor/rules/*", "**/.windsurfrules", "**/.clinerules", "**/.roorules", "**/.aider.conf.yml",
      "**/.github/copilot-instructions.md", "**/.github/instructions/*", "**/.mcp.json", "**/mcp.json",
      "**/.vscode/mcp.json", "**/.claude/settings.json", "**/.claude/hooks/*", "**/.claude/skills/**",
  });
  return w;
}

const Watch& proseFiles() {
  static const Watch w({
      "**/*.md", "**/*.markdown", "**/*.rst", "**/*.adoc", "**/LICENSE", "**/LICENCE", "**/COPYING",
      "**/NOTICE", "**/AUTHORS", "**/CHANGELOG", "**/CHANGES", "**/HISTORY",
  });
  return w;
}

const Watch& docFiles() {
  // Translations, manual pages and text under documentation folders.
  static const Watch w({
      "**/*.po", "**/*.pot", "**/*.mo", "**/*.1", "**/*.2", "**/*.3", "**/*.4", "**/*.5", "**/*.6",
      "**/*.7", "**/*.8", "**/*.9", "**/man/**/*.txt", "**/doc/**/*.txt", "**/docs/**/*.txt",
  });
  return w;
}

Watch NewWatch(std::vector<std::string> extra) {
  std::vector<std::string> all = entryPointGlobs();
  all.insert(all.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  return Watch(std::move(all));
}

platform::Result<Watch> LoadWatch(const std::string& path) {
  if (path.empty()) return NewWatch();
  // A list of entry points of a few MiB at most, and never a pipe or device.
  auto text = platform::ReadBoundedFile(path, size_t{4} << 20);
  if (!text) {
    if (text.error().IsNotExist()) return NewWatch();
    return platform::Fail(text.error());
  }
  std::vector<std::string> globs;
  for (const std::string& line : splitLines(*text)) {
    if (line.empty() || line[0] == '#') continue;
    std::string_view glob = line;
    if (size_t hash = glob.find('#'); hash != std::string_view::npos) glob = trimSpace(glob.substr(0, hash));
    if (!glob.empty()) globs.emplace_back(glob);
  }
  return NewWatch(std::move(globs));
}

bool IsEntryPoint(std::string_view path) { return entryPoints().match(path); }
bool AgentInstruction(std::string_view path) { return agentFiles().match(path); }
bool IsImageSettings(std::string_view path) { return path == "(image)/settings"; }

bool isProse(std::string_view path) {
  const std::string lowered = platform::utf8::ToLower(path);
  const std::vector<std::string_view> segs = splitSlash(lowered);
  if (agentFiles().matchLowered(lowered, segs)) return false;
  return proseFiles().matchLowered(lowered, segs);
}

bool isDoc(std::string_view path) {
  const std::string lowered = platform::utf8::ToLower(path);
  const std::vector<std::string_view> segs = splitSlash(lowered);
  if (agentFiles().matchLowered(lowered, segs)) return false;
  return proseFiles().matchLowered(lowered, segs) || docFiles().matchLowered(lowered, segs);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out.emplace_back(trimSpace(piece));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string commonRoot(const std::vector<Entry>& entries) {
  std::string_view candidate;
  bool have = false;
  for (const Entry& e : entries) {
    std::string_view p = e.Path;
    const size_t slash = p.find('/');
    if (slash == std::string_view::npos) continue;
    if (!have) {
      if (slash == 0) continue;
      candidate = p.substr(0, slash);
      have = true;
    } else if (p.substr(0, slash) != candidate) {
      return "";
    }
  }
  return have ? std::string(candidate) : std::string();
}

std::string CommonRoot(const Inventory& inventory) { return commonRoot(inventory.Entries); }

std::string DisplayRoot(const Inventory& inventory) {
  std::string root = commonRoot(inventory.Entries);
  if (root.empty()) return root;
  std::set<std::string_view> containers;
  for (const Entry& e : inventory.Entries) {
    if (!e.Archive.empty()) containers.insert(e.Archive);
  }
  for (const Entry& e : inventory.Entries) {
    if (e.Path.find('/') != std::string::npos || e.Container || containers.contains(e.Path)) continue;
    return "";
  }
  return root;
}

std::string stripRoot(std::string_view path, std::string_view root) {
  if (!root.empty() && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return std::string(path.substr(root.size() + 1));
  }
  return std::string(path);
}

std::string StripRoot(std::string_view path, std::string_view root) { return stripRoot(path, root); }

std::string entryKey(std::string_view root, const AliasMap& alias, const Entry& e) {
  if (e.Archive.empty()) return stripRoot(e.Path, root);
  std::string name = stripRoot(e.Archive, root);
  if (auto it = alias.find(name); it != alias.end()) name = it->second;
  name.push_back('\0');
  name += e.Path;
  return name;
}

std::string CompareKey(const KeyRoot& root, const Entry& e) { return entryKey(root.dir, root.alias, e); }

std::string EntryID(const Entry& e) {
  if (e.Archive.empty()) return e.Path;
  std::string id = e.Archive;
  id.push_back('\0');
  id += e.Path;
  return id;
}

std::string ShownPath(const Entry& e, std::string_view root) {
  if (e.Archive.empty()) return stripRoot(e.Path, root);
  return stripRoot(e.Archive, root) + " :: " + e.Path;
}

std::string DisplayKey(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char c : key) {
    if (c == '\0') {
      out += " :: ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::tuple<std::string, AliasMap, std::string, AliasMap> rootPair(const Inventory& a, const Inventory& b) {
  std::string ra = commonRoot(a.Entries);
  std::string rb = commonRoot(b.Entries);
  // The two tops need not be the same folder, but both must have one.
  if (ra.empty() || rb.empty()) {
    ra.clear();
    rb.clear();
  }
  AliasMap aa = archiveAliases(a.Entries, ra);
  AliasMap ab = archiveAliases(b.Entries, rb);
  return {std::move(ra), std::move(aa), std::move(rb), std::move(ab)};
}

std::pair<KeyRoot, KeyRoot> RootPair(const Inventory& a, const Inventory& b) {
  auto [ra, aa, rb, ab] = rootPair(a, b);
  return {KeyRoot{std::move(ra), std::move(aa)}, KeyRoot{std::move(rb), std::move(ab)}};
}

KeyRoot keyRootFor(const std::vector<Entry>& entries) {
  std::string r = commonRoot(entries);
  AliasMap aliases = archiveAliases(entries, r);
  return KeyRoot{std::move(r), std::move(aliases)};
}

std::string asTarget(std::string_view name, std::string_view target) {
  if (target.empty() || !name.starts_with(target)) return std::string(name);
  // app-1.4.zip/inner.tar is the target's own; app-1.4.zipx is another file.
  if (name.size() > target.size()) {
    const char next = name[target.size()];
    if (isLetter(next) || isDigit(next)) return std::string(name);
  }
  return "(target)" + std::string(name.substr(target.size()));
}

AliasMap archiveAliases(const std::vector<Entry>& entries, std::string_view root) {
  std::string target;
  for (const Entry& e : entries) {
    if (e.Container) {
      target = stripRoot(e.Path, root);
      break;
    }
  }
  // The names folding to each alias; an ordered map keeps the work the same
  // on every run, though the answer would not change.
  std::map<std::string, std::set<std::string>> groups;
  std::string_view last;
  bool haveLast = false;
  for (const Entry& e : entries) {
    if (e.Archive.empty()) continue;
    // The members of one container sit together: fold each name once.
    if (haveLast && e.Archive == last) continue;
    last = e.Archive;
    haveLast = true;
    std::string name = stripRoot(e.Archive, root);
    std::string alias = withoutVersion(asTarget(name, target));
    if (alias != name) groups[alias].insert(name);
  }
  AliasMap out;
  for (auto& [alias, names] : groups) {
    if (names.size() == 1) out.emplace(*names.begin(), alias);
  }
  return out;
}

std::string withoutVersion(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    if (!isDigit(name[i])) {
      out.push_back(name[i++]);
      continue;
    }
    ++i;
    while (i < name.size()) {
      if (isDigit(name[i])) {
        ++i;
      } else if ((name[i] == '.' || name[i] == '-' || name[i] == '_') && i + 1 < name.size() &&
                 isDigit(name[i + 1])) {
        i += 2;
      } else {
        break;
      }
    }
    out.push_back('#');
  }
  return out;
}

}  // namespace inv
