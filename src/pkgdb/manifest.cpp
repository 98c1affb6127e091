#include "pkgdb/manifest.h"

#include "pkgdb/text.h"
#include "platform/json.h"

namespace pkgdb {

namespace json = platform::json;
using platform::Fail;
using platform::Result;
using platform::Status;

namespace {

struct spdxChecksum {
  std::string algorithm, checksumValue;
};
struct spdxFile {
  std::string fileName;
  std::vector<spdxChecksum> checksums;
};
struct spdxDoc {
  std::string spdxVersion;
  std::vector<spdxFile> files;
};
struct cdxHash {
  std::string alg, content;
};
struct cdxFile {
  std::string type, name;
  std::vector<cdxHash> hashes;
};
struct cdxDoc {
  std::string bomFormat;
  std::vector<cdxFile> files, components;
};

Status Read(const json::Value& v, spdxChecksum& c, json::Where& w) {
  static constexpr json::FieldSpec<spdxChecksum> kFields[] = {
      json::Field<&spdxChecksum::algorithm>("algorithm"),
      json::Field<&spdxChecksum::checksumValue>("checksumValue"),
  };
  return json::ReadObject(v, c, kFields, "Checksum", w);
}
Status Read(const json::Value& v, spdxFile& f, json::Where& w) {
  static constexpr json::FieldSpec<spdxFile> kFields[] = {
      json::Field<&spdxFile::fileName>("fileName"),
      json::Field<&spdxFile::checksums>("checksums"),
  };
  return json::ReadObject(v, f, kFields, "File", w);
}
Status Read(const json::Value& v, spdxDoc& d, json::Where& w) {
  static constexpr json::FieldSpec<spdxDoc> kFields[] = {
      json::Field<&spdxDoc::spdxVersion>("spdxVersion"),
      json::Field<&spdxDoc::files>("files"),
  };
  return json::ReadObject(v, d, kFields, "spdxDoc", w);
}
Status Read(const json::Value& v, cdxHash& h, json::Where& w) {
  static constexpr json::FieldSpec<cdxHash> kFields[] = {
      json::Field<&cdxHash::alg>("alg"),
      json::Field<&cdxHash::content>("content"),
  };
  return json::ReadObject(v, h, kFields, "Hash", w);
}
Status Read(const json::Value& v, cdxFile& f, json::Where& w) {
  static constexpr json::FieldSpec<cdxFile> kFields[] = {
      json::Field<&cdxFile::type>("type"),
      json::Field<&cdxFile::name>("name"),
      json::Field<&cdxFile::hashes>("hashes"),
  };
  return json::ReadObject(v, f, kFields, "Component", w);
}
Status Read(const json::Value& v, cdxDoc& d, json::Where& w) {
  static constexpr json::FieldSpec<cdxDoc> kFields[] = {
      json::Field<&cdxDoc::bomFormat>("bomFormat"),
      json::Field<&cdxDoc::files>("files"),
      json::Field<&cdxDoc::components>("components"),
  };
  return json::ReadObject(v, d, kFields, "cdxDoc", w);
}

// Folds a to z only and compares other bytes as they are, so the locale plays no part. Punctuation
// counts: "sha256" equals "SHA256" but not "SHA-256".
bool asciiFoldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The last hash of the file whose algorithm is one of names.
template <class List, class AlgOf, class ValueOf>
std::string lastHash(const List& list, std::initializer_list<std::string_view> names, AlgOf alg, ValueOf value) {
  // Stays empty when no algorithm matches, which leaves the entry listed without a hash.
  std::string out;
  for (const auto& h : list) {
    for (std::string_view n : names) {
      if (asciiFoldEqual(alg(h), n)) {
        // The break ends only the search through names; the outer loop goes on, so of two SHA256
        // hashes the second wins.
        out = lower(trimSpace(value(h)));
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string sbomPath(std::string_view s) {
  std::string out(trimSpace(s));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // Each prefix goes at most once and in this order: ".//a" ends as "a", but "//a" keeps one slash
  // and "././a" ends as "./a".
  if (out.starts_with("./")) out.erase(0, 2);
  if (out.starts_with("/")) out.erase(0, 1);
  return out;
}

Result<std::vector<sbomEntry>> parseManifest(std::string text) {
  auto doc = json::Parse(std::move(text));
  if (!doc) return Fail("this is not an SPDX or CycloneDX manifest");
  std::vector<sbomEntry> out;
  {
    spdxDoc d;
    json::Where w;
    // A failed read or an empty version is not an error yet: the same root gets a second try as
    // CycloneDX below.
    if (Read(doc->root(), d, w) && !d.spdxVersion.empty()) {
      for (const spdxFile& f : d.files) {
        out.push_back({sbomPath(f.fileName),
                       lastHash(f.checksums, {"SHA256"}, [](const spdxChecksum& c) { return c.algorithm; },
                                [](const spdxChecksum& c) { return c.checksumValue; })});
      }
      return out;
    }
  }
  cdxDoc d;
  json::Where w;
  if (Read(doc->root(), d, w) && d.bomFormat == "CycloneDX") {
    auto add = [&](const cdxFile& f) {
      out.push_back({sbomPath(f.name), lastHash(f.hashes, {"SHA-256", "SHA256"},
                                                [](const cdxHash& h) { return h.alg; },
                                                [](const cdxHash& h) { return h.content; })});
    };
    for (const cdxFile& f : d.files) add(f);
    for (const cdxFile& f : d.components) {
      // Components of another type are passed over, while entries of the top-level files list are
      // taken whatever their type.
      if (f.type == "file") add(f);
    }
    return out;
  }
  return Fail("this is not an SPDX or CycloneDX manifest");
}

}  // namespace pkgdb
