// The xar reader. The table of contents is inflated (within a budget tied
// to its compressed size) and parsed as XML without a document type, its
// file elements walked depth first in document order; a member's bytes are
// a window of the heap, decoded by its encoding as it is read.
#include "archive/xar.h"

#include <fmt/format.h>

#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compress/allowance.h"
#include "compress/buffer.h"
#include "compress/compress.h"
#include "archive/numtext.h"
#include "formats/window.h"
#include "platform/cursor.h"
#include "platform/quote.h"

namespace archive {

namespace {

constexpr uint32_t kMagic = 0x78617221;  // "xar!"
constexpr size_t kHeaderSize = 28;
constexpr int64_t kMaxTOC = int64_t{256} << 20;
// A real table of contents inflates to a few dozen times its compressed
// size; more is a bomb.
constexpr int64_t kTOCRatio = 200;
constexpr size_t kMaxMembers = 200000;
// What the XML parser sets aside per element, for the memory allowance.
constexpr int64_t kNodeCost = 64;
const char kTOCBudget[] = "xar: toc inflates past the read budget";

// Member paths repeat their folders' names, so deep nesting can make
// their total grow with the square of the table: past this, listing is
// refused.
constexpr uint64_t kMaxNameBytes = uint64_t{256} << 20;

// Lexically cleaned paths as a tree: each node one name longer than its
// parent, so joining a name to a folder's path walks from the folder's
// node instead of copying its path ("" and "." dropped, ".." going back
// a name, or kept at the front of a relative path, or dropped at "/").
class pathTree {
 public:
  static constexpr size_t kRelative = 0, kRooted = 1;
  // The node of the path joined to name; a path that is the empty text
  // takes a name beginning with "/" as rooted.
  size_t join(size_t at, bool atEmpty, std::string_view name) {
    if (atEmpty && name.starts_with("/")) at = kRooted;
    while (!name.empty()) {
      size_t slash = name.find('/');
      std::string_view part = name.substr(0, slash);
      name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at == kRooted) continue;
        if (at != kRelative && nodes_[at].name != "..") {
          at = nodes_[at].parent;
          continue;
        }
      }
      nodes_.push_back({at, std::string(part)});
      at = nodes_.size() - 1;
    }
    return at;
  }
  // The cleaned text of a node: "." for the empty relative path.
  std::string text(size_t at) const {
    std::vector<const std::string*> names;
    size_t top = at;
    for (; top != kRelative && top != kRooted; top = nodes_[top].parent) names.push_back(&nodes_[top].name);
    std::string out = top == kRooted ? "/" : "";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!out.empty() && out != "/") out += '/';
      out += **it;
    }
    return out.empty() ? "." : out;
  }

 private:
  struct node {
    size_t parent;
    std::string name;
  };
  std::vector<node> nodes_{{kRelative, ""}, {kRooted, ""}};
};

// The data element of a file: where its bytes lie in the heap and how
// they are encoded.
struct xarData {
  int64_t Offset = 0;
  int64_t Size = 0;
  int64_t Length = 0;
  std::string Style;
};

struct xarFile {
  std::string Name;
  std::string Type;
  std::string Link;  // a hard link's "link" attribute: "original", or the id it shares data with
  std::optional<xarData> Data;
};

// The element's own character data, as a text field reads it: the text
// and CDATA directly inside it, nested elements left out.
std::string ownText(const pugi::xml_node& n) {
  std::string out;
  for (auto c : n.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A number element: white space around it ignored, empty meaning 0,
// anything else that is no decimal failing the whole document.
platform::Result<int64_t> number(const pugi::xml_node& n) {
  std::string text = ownText(n);
  std::string_view t = trimSpace(text);
  if (t.empty()) return 0;
  if (auto v = ParseDecimal(t)) return *v;
  bool digits = !t.empty();
  for (size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0; i < t.size(); i++) digits = digits && t[i] >= '0' && t[i] <= '9';
  return platform::Fail(fmt::format("strconv.ParseInt: parsing {}: {}", platform::Quote(t),
                                    digits && t.size() > 1 ? "value out of range" : "invalid syntax"));
}

// The fields of one file element; repeated elements overwrite, and a
// second data element fills in over the first.
platform::Result<xarFile> readFile(const pugi::xml_node& el) {
  xarFile f;
  for (auto c : el.children()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    if (name == "name") {
      f.Name = ownText(c);
    } else if (name == "type") {
      f.Type = ownText(c);
      f.Link = c.attribute("link").value();
    } else if (name == "data") {
      if (!f.Data) f.Data.emplace();
      for (auto d : c.children()) {
        if (d.type() != pugi::node_element) continue;
        std::string_view dn = d.name();
        int64_t* field = dn == "offset" ? &f.Data->Offset : dn == "size" ? &f.Data->Size
                       : dn == "length" ? &f.Data->Length : nullptr;
        if (field) {
          auto v = number(d);
          if (!v) return std::unexpected(v.error());
          *field = *v;
        } else if (dn == "encoding") {
          if (auto style = d.attribute("style")) f.Data->Style = style.value();
        }
      }
    }
  }
  return f;
}

// A member's bytes: the heap window, through its decoder when it has one.
class xarReadCloser final : public platform::Reader {
 public:
  xarReadCloser(std::unique_ptr<platform::Reader> raw) : raw_(std::move(raw)) {}
  void decodeWith(std::unique_ptr<platform::Reader> d) { decoded_ = std::move(d); }
  platform::Reader& raw() { return *raw_; }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    return decoded_ ? decoded_->Read(buf, n) : raw_->Read(buf, n);
  }

 private:
  std::unique_ptr<platform::Reader> raw_;
  std::unique_ptr<platform::Reader> decoded_;
};

formats::Member xarMember(const std::shared_ptr<const platform::ReaderAt>& file, int64_t heap, std::string name, const xarFile& f) {
  formats::Member m;
  m.Name = std::move(name);
  if (!f.Data) {
    m.Open = []() -> platform::Result<formats::ReadCloser> { return formats::ReadCloser(new formats::EmptyReader); };
    return m;
  }
  const xarData d = *f.Data;
  m.Size = d.Size;
  m.Open = [file, heap, d, name = m.Name]() -> platform::Result<formats::ReadCloser> {
    if (d.Length <= 0) return formats::ReadCloser(new formats::EmptyReader);
    // xz and LZMA members are not decoded here: hashing their compressed
    // bytes as the file would name a file nobody extracts.
    if (d.Style == "application/x-xz" || d.Style == "application/x-lzma")
      return platform::Fail(fmt::format("xar: {} uses encoding {}, unsupported", platform::Quote(name), d.Style));
    // An offset the heap cannot reach reads as a window past the end.
    const int64_t at = d.Offset > INT64_MAX - heap ? -1 : heap + d.Offset;
    auto r = std::make_unique<xarReadCloser>(formats::FileWindow(file, at, d.Length));
    if (d.Style == "application/x-gzip") {
      auto z = compression::NewZlibReader(r->raw());
      if (!z) return std::unexpected(z.error());
      r->decodeWith(std::move(*z));
    } else if (d.Style == "application/x-bzip2") {
      r->decodeWith(compression::NewBzip2Reader(r->raw()));
    }
    return formats::ReadCloser(std::move(r));
  };
  return m;
}

}  // namespace

platform::Result<std::vector<formats::Member>> xarOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return xarAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> xarAt(std::shared_ptr<const platform::ReaderAt> file) {
  auto head = formats::ReadFullAt(*file, 0, kHeaderSize);
  if (!head) return platform::Fail(platform::Error::Wrap("xar: read header", head.error()));
  if (platform::LoadU32BE(*head, 0) != kMagic) return platform::Fail("xar: bad magic");
  const int64_t headerSize = platform::LoadU16BE(*head, 4);
  if (headerSize < static_cast<int64_t>(kHeaderSize)) return platform::Fail("xar: bad header size");
  const uint64_t tocLen = platform::LoadU64BE(*head, 8);
  const int64_t room = file->Size() - headerSize;
  if (room < 0 || tocLen == 0 || tocLen > static_cast<uint64_t>(room))
    return platform::Fail("xar: toc length runs past the end of the archive");

  // The compressed table is inflated straight from the file: its only
  // bound is the file, and nothing of it needs holding.
  platform::SectionReader compressed(*file, headerSize, static_cast<int64_t>(tocLen));
  auto z = compression::NewZlibReader(compressed);
  if (!z) return platform::Fail(platform::Error::Wrap("xar: toc zlib", z.error()));
  const int64_t budget =
      tocLen > static_cast<uint64_t>(kMaxTOC / kTOCRatio) ? kMaxTOC : static_cast<int64_t>(tocLen) * kTOCRatio;
  auto toc = compression::ReadWhole(**z, static_cast<size_t>(budget), kTOCBudget);
  if (!toc) {
    if (toc.error().message() == kTOCBudget) return std::unexpected(toc.error());
    return platform::Fail(platform::Error::Wrap("xar: toc inflate", toc.error()));
  }
  std::string_view text = toc->view();
  size_t files = 0, elements = 0;
  for (size_t at = text.find("<file"); at != std::string_view::npos; at = text.find("<file", at + 5)) files++;
  if (files > kMaxMembers) return platform::Fail("xar: too many members");
  elements = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));

  // The parser's nodes are held against the same allowance as the text.
  compression::Share nodes;
  nodes.Cover(static_cast<int64_t>(elements) * kNodeCost);
  pugi::xml_document doc;
  auto parsed = doc.load_buffer_inplace(toc->data(), toc->size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                        pugi::encoding_utf8);
  if (!parsed) return platform::Fail(platform::Error::Wrap("xar: toc xml", platform::Error::New(parsed.description())));

  // Depth first in document order, without recursion: the nesting is the
  // file's to choose.
  struct pending {
    pugi::xml_node el;
    size_t prefix;     // the folder path, a node of paths
    bool prefixEmpty;  // that path is the empty text (not ".")
  };
  std::vector<pending> stack;
  const pugi::xml_node root = doc.document_element();
  for (auto t : root.children("toc"))
    for (auto c : t.children("file")) stack.push_back({c, pathTree::kRelative, true});
  std::reverse(stack.begin(), stack.end());
  const int64_t heap = headerSize + static_cast<int64_t>(tocLen);
  pathTree paths;
  uint64_t nameBytes = 0;
  std::vector<formats::Member> members;
  // Hard links without data of their own, read once every id is known.
  std::unordered_map<std::string, xarData> linkedData;
  std::vector<std::pair<std::string, xarFile>> waiting;
  while (!stack.empty()) {
    pending p = stack.back();
    stack.pop_back();
    auto f = readFile(p.el);
    if (!f) return platform::Fail(platform::Error::Wrap("xar: toc xml", f.error()));
    const size_t at = paths.join(p.prefix, p.prefixEmpty, f->Name);
    const bool empty = p.prefixEmpty && f->Name.empty();
    // A hard-linked file is a file: one of its names carries the data
    // (bsdtar marks it link="original"), the others name that one's id.
    const bool hardlink = f->Type == "hardlink";
    if (f->Data) {
      if (const char* id = p.el.attribute("id").value(); *id) linkedData.insert_or_assign(id, *f->Data);
    }
    if (f->Type == "file" || hardlink) {
      if (members.size() + waiting.size() >= kMaxMembers) return platform::Fail("xar: too many members");
      std::string full = empty ? "" : paths.text(at);
      nameBytes += full.size();
      if (nameBytes > kMaxNameBytes) return platform::Fail("xar: member names run past the read budget");
      if (hardlink && !f->Data) {
        waiting.push_back({std::move(full), std::move(*f)});
      } else {
        members.push_back(xarMember(file, heap, std::move(full), *f));
      }
    }
    const size_t first = stack.size();
    for (auto c : p.el.children("file")) stack.push_back({c, at, empty});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  for (auto& [name, f] : waiting) {
    if (auto it = linkedData.find(f.Link); it != linkedData.end()) f.Data = it->second;
    members.push_back(xarMember(file, heap, std::move(name), f));
  }
  return members;
}

}  // namespace archive
