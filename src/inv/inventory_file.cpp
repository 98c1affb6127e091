// The inventory file: one JSON object, members in record order, empty
// members left out (the list of entries excepted, which is null when
// there are none).
#include "inv/inventory.h"

#include <functional>

#include "platform/fileio.h"
#include "platform/json.h"

namespace inv {

namespace json = platform::json;

namespace {

// flush is called between the sections of a compiled file: a large object
// file lists tens of thousands, megabytes of text within one entry.
template <typename Flush>
void writeEntry(json::Writer& w, const Entry& e, const Flush& flush) {
  // Lists are written from their own texts, not from a copy made for Strings.
  const auto texts = [&](std::string_view key, const TextList& list) {
    w.Key(key);
    w.BeginArray();
    for (const Text& t : list) w.String(t.view());
    w.EndArray();
  };
  w.BeginObject();
  w.Member("path", e.Path);
  char digest[Digest::kScratch];
  w.Member("sha256", e.SHA256.view(digest));
  w.Member("size", e.Size);
  w.Member("text", e.Text);
  if (!e.Archive.empty()) w.Member("archive", e.Archive);
  if (!e.Caps.empty()) texts("caps", e.Caps);
  if (e.CannotRun) w.Member("cannot_run", true);
  if (!e.Dests.empty()) texts("dests", e.Dests);
  if (!e.Counts.empty()) {
    w.Key("counts");
    w.BeginObject();
    for (const auto& [k, v] : e.Counts) w.Member(k, v);
    w.EndObject();
  }
  if (!e.Triggers.empty()) {
    w.Key("triggers");
    w.BeginObject();
    for (const auto& [k, v] : e.Triggers) {
      w.Key(k);
      w.Strings(v);
    }
    w.EndObject();
  }
  if (!e.Bands.empty()) {
    w.Key("bands");
    w.BeginObject();
    for (const auto& [k, v] : e.Bands) w.Member(k, v);
    w.EndObject();
  }
  if (!e.Sections.empty()) {
    w.Key("sections");
    w.BeginArray();
    // Through the iterator's own section, not a copy of each one.
    for (auto it = e.Sections.begin(), end = e.Sections.end(); it != end; ++it) {
      w.BeginObject();
      w.Member("name", it->Name);
      w.Member("sha256", it->SHA256);
      w.Member("size", it->Size);
      w.EndObject();
      flush();
    }
    w.EndArray();
  }
  if (!e.Format.empty()) w.Member("format", e.Format);
  if (!e.Sealed.empty()) w.Member("sealed", e.Sealed);
  if (e.Container) w.Member("container", true);
  if (e.Mode != 0) w.Member("mode", e.Mode);
  if (!e.Link.empty()) w.Member("link", e.Link);
  if (e.Signed) w.Member("signed", true);
  if (e.Minified) w.Member("minified", true);
  if (e.Inert) w.Member("inert", true);
  if (!e.Note.empty()) w.Member("note", e.Note);
  w.EndObject();
}

}  // namespace

// Readers of the records, found by the JSON binder through their types.
// The compact fields read as the strings and maps they stand for, with the
// same messages and the same handling of null and repeated members.
platform::Status Read(const json::Value& v, Text& t, json::Where& w) {
  std::string s = t.str();
  if (auto st = json::Read(v, s, w); !st) return st;
  t = Text(s);
  return {};
}

platform::Status Read(const json::Value& v, TextList& l, json::Where& w) {
  std::vector<std::string> read = l.vec();
  if (auto st = json::Read(v, read, w); !st) return st;
  l = TextList(read);
  return {};
}

platform::Status Read(const json::Value& v, Digest& d, json::Where& w) {
  std::string s = d.str();
  if (auto st = json::Read(v, s, w); !st) return st;
  d = Digest(s);
  return {};
}

template <class V>
platform::Status Read(const json::Value& v, FlatMap<std::string, V>& m, json::Where& w) {
  std::map<std::string, V> read(m.begin(), m.end());
  auto st = json::Read(v, read, w);
  m = std::move(read);
  return st;
}

platform::Status Read(const json::Value& v, Section& s, json::Where& w) {
  static constexpr json::FieldSpec<Section> kFields[] = {
      json::Field<&Section::Name>("name"),
      json::Field<&Section::SHA256>("sha256"),
      json::Field<&Section::Size>("size"),
  };
  return json::ReadObject(v, s, kFields, "Section", w);
}

platform::Status Read(const json::Value& v, SectionList& list, json::Where& w) {
  std::vector<Section> read;
  if (auto s = json::Read(v, read, w); !s) return s;
  list = SectionList(read);
  return {};
}

platform::Status Read(const json::Value& v, Entry& e, json::Where& w) {
  static constexpr json::FieldSpec<Entry> kFields[] = {
      json::Field<&Entry::Path>("path"),
      json::Field<&Entry::SHA256>("sha256"),
      json::Field<&Entry::Size>("size"),
      json::Field<&Entry::Text>("text"),
      json::Field<&Entry::Archive>("archive"),
      json::Field<&Entry::Caps>("caps"),
      json::Field<&Entry::CannotRun>("cannot_run"),
      json::Field<&Entry::Dests>("dests"),
      json::Field<&Entry::Counts>("counts"),
      json::Field<&Entry::Triggers>("triggers"),
      json::Field<&Entry::Bands>("bands"),
      json::Field<&Entry::Sections>("sections"),
      json::Field<&Entry::Format>("format"),
      json::Field<&Entry::Sealed>("sealed"),
      json::Field<&Entry::Container>("container"),
      json::Field<&Entry::Mode>("mode"),
      json::Field<&Entry::Link>("link"),
      json::Field<&Entry::Signed>("signed"),
      json::Field<&Entry::Minified>("minified"),
      json::Field<&Entry::Inert>("inert"),
      json::Field<&Entry::Note>("note"),
  };
  return json::ReadObject(v, e, kFields, "Entry", w);
}

platform::Status Read(const json::Value& v, DirStamp& d, json::Where& w) {
  static constexpr json::FieldSpec<DirStamp> kFields[] = {
      json::Field<&DirStamp::Path>("path"),
      json::Field<&DirStamp::When>("when"),
      json::Field<&DirStamp::Changed>("changed"),
      json::Field<&DirStamp::Mode>("mode"),
  };
  return json::ReadObject(v, d, kFields, "DirStamp", w);
}

platform::Status Read(const json::Value& v, Inventory& inv, json::Where& w) {
  static constexpr json::FieldSpec<Inventory> kFields[] = {
      json::Field<&Inventory::Step>("step"),
      json::Field<&Inventory::Root>("root"),
      json::Field<&Inventory::Entries>("entries"),
      json::Field<&Inventory::Dirs>("dirs"),
      json::Field<&Inventory::JournalID>("journalId"),
      json::Field<&Inventory::JournalNext>("journalNext"),
  };
  return json::ReadObject(v, inv, kFields, "Inventory", w);
}

namespace {

// A large inventory is handed out in pieces of about this size, so its
// text is never held whole beside the entries it is made from.
constexpr size_t kPieceSize = size_t{1} << 20;

void encode(const Inventory& inv, json::Writer& w, const std::function<void(std::string_view)>* out) {
  const auto flush = [&](size_t at) {
    if (out != nullptr && w.size() >= at) {
      (*out)(w.TakePiece());
      w.Reserve(kPieceSize + kPieceSize / 4);
    }
  };
  w.BeginObject();
  w.Member("step", inv.Step);
  w.Member("root", inv.Root);
  w.Key("entries");
  if (inv.Entries.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    const auto sections = [&] { flush(kPieceSize); };
    for (const auto& e : inv.Entries) {
      writeEntry(w, e, sections);
      flush(kPieceSize);
    }
    w.EndArray();
  }
  if (!inv.Dirs.empty()) {
    w.Key("dirs");
    w.BeginArray();
    for (const auto& d : inv.Dirs) {
      w.BeginObject();
      w.Member("path", d.Path);
      w.Member("when", d.When);
      if (d.Changed != 0) w.Member("changed", d.Changed);
      if (d.Mode != 0) w.Member("mode", d.Mode);
      w.EndObject();
      flush(kPieceSize);
    }
    w.EndArray();
  }
  if (inv.JournalID != 0) w.Member("journalId", inv.JournalID);
  if (inv.JournalNext != 0) w.Member("journalNext", inv.JournalNext);
  w.EndObject();
  w.Newline();
  flush(0);
}

}  // namespace

std::string EncodeInventory(const Inventory& inv) {
  json::Writer w;
  // An entry takes a few hundred bytes; one reservation saves copying a
  // large inventory over and over while it grows.
  w.Reserve(1024 + inv.Entries.size() * 400);
  encode(inv, w, nullptr);
  return w.Take();
}

void EncodeInventory(const Inventory& inv, const std::function<void(std::string_view)>& out) {
  json::Writer w;
  w.Reserve(kPieceSize + kPieceSize / 4);
  encode(inv, w, &out);
}

platform::Result<Inventory> DecodeInventory(std::string text) {
  Inventory inv;
  if (auto s = json::Decode(std::move(text), inv); !s) return std::unexpected(s.error());
  return inv;
}

platform::Status Inventory::Write(const std::string& path) const {
  std::string text = EncodeInventory(*this);
  if (path == "-") return platform::WriteStdout(text);
  return platform::WriteFile(path, text, 0644);
}

platform::Result<Inventory> Load(const std::string& path) {
  auto text = platform::ReadBoundedFile(path, kMaxInventoryFile);
  if (!text) return std::unexpected(text.error());
  auto inv = DecodeInventory(std::move(*text));
  if (!inv) return std::unexpected(platform::Error::Wrap(path, inv.error()));
  return inv;
}

}  // namespace inv
