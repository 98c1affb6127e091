// Counts, for every row and marker of the import-name and managed-name
// tables, how many of the files named in a list (one path a line) it hits,
// so the tables can be judged on real programs. Prints one line per marker:
// table, power, marker, files hit; then the files read per format.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "binary/binary.h"
#include "binary/elf.h"
#include "binary/init.h"
#include "binary/macho.h"
#include "binary/managed.h"
#include "binary/pe.h"
#include "binary/source.h"
#include "compare/init.h"
#include "detect/caps.h"
#include "detect/init.h"
#include "compress/init.h"
#include "formats/registry.h"

namespace {

// Leaves `kind` empty when no native format can be read, which main takes as the cue to try the
// managed formats. `kind` is set before the imports are read, so a file whose import table fails
// still counts under its format, with no names.
std::vector<std::string> importsOf(const platform::ReaderAt& r, std::string& kind) {
  binary::Source src(r);
  if (binary::pe::looksLikePE(r)) {
    // A file that looks like a PE but fails to parse falls through to the later tests instead of
    // ending here.
    if (auto f = binary::pe::Read(r)) {
      kind = "pe";
      if (auto n = binary::pe::ImportedFunctions(src, *f)) return *n;
      return {};
    }
  }
  if (binary::elf::hasMagic(r)) {
    if (auto f = binary::elf::Read(r)) {
      kind = "elf";
      if (auto n = binary::elf::ImportedSymbols(src, *f)) return *n;
      return {};
    }
  }
  if (auto im = binary::macho::ReadThin(src, 0, src.Size())) {
    kind = "macho";
    if (auto n = binary::macho::ImportedNames(src, *im)) return *n;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: name_hits <list-file>\n");
    return 2;
  }
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  struct table {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  };
  std::vector<table> tables;
  table imports{"importSymbols", {}};
  for (const auto& r : detect::importSymbols()) imports.rows.push_back({r.cap, r.symbols});
  tables.push_back(imports);
  // The three managed tables are taken by pointer, so building this list copies no rows; the copy
  // into the common shape happens below.
  for (auto [name, rows] : {std::pair{"javaNames", &detect::javaNames()}, std::pair{"wasmNames", &detect::wasmNames()},
                            std::pair{"dotNetNames", &detect::dotNetNames()}}) {
    table t{name, {}};
    for (const auto& r : *rows) t.rows.push_back({r.cap, r.markers});
    tables.push_back(t);
  }
  // Keys of `hits` are table, power and marker joined by tabs, with "(row)" in the marker's place
  // for the whole row. The print loop at the end must build them the same way.
  std::map<std::string, size_t> hits, files;
  std::ifstream list(argv[1]);
  std::string path;
  while (std::getline(list, path)) {
    auto f = formats::FileSource::Open(path);
    if (!f) continue;
    std::string kind;
    std::vector<std::string> names = importsOf(**f, kind);
    std::string tableName = "importSymbols";
    // Import symbols must start with a marker, while managed names may hold it anywhere.
    bool prefix = true;
    if (kind.empty()) {
      const int64_t size = (*f)->Size();
      if (size < 1 || size > binary::kManagedLimit) continue;
      std::string buf(static_cast<size_t>(size), '\0');
      auto got = (*f)->ReadAt(buf.data(), buf.size(), 0);
      if (!got) continue;
      // A read can return less than asked for, and the zero padding left over must not reach the
      // parsers.
      buf.resize(*got);
      prefix = false;
      if (auto j = binary::readJavaClass(buf); j.ok) {
        kind = "class", tableName = "javaNames", names = j.names;
      } else if (auto w = binary::readWasm(buf); w.ok) {
        kind = "wasm", tableName = "wasmNames", names = w.names;
      } else if (auto d = binary::readDotNet(buf); d.ok) {
        kind = "dotnet", tableName = "dotNetNames", names = d.names;
      } else {
        continue;
      }
    }
    ++files[kind];
    // A .NET assembly is a PE image whose metadata names count as well.
    std::vector<std::string> metadata;
    // `kind` stays "pe" here, so the file is matched against both importSymbols and dotNetNames.
    if (kind == "pe" && (*f)->Size() <= binary::kManagedLimit) {
      std::string buf(static_cast<size_t>((*f)->Size()), '\0');
      if (auto got = (*f)->ReadAt(buf.data(), buf.size(), 0)) {
        buf.resize(*got);
        if (auto d = binary::readDotNet(buf); d.ok) {
          metadata = d.names;
          ++files["pe with .NET metadata"];
        }
      }
    }
    std::vector<std::string> keys;
    for (const auto& n : names) {
      std::string k = prefix ? binary::importKey(n) : n;
      // Managed names are lowered in ASCII before the case-sensitive search, so "Socket.Connect"
      // is looked up as "socket.connect"; import names keep whatever form importKey gives them.
      if (!prefix)
        for (char& c : k)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      keys.push_back(std::move(k));
    }
    std::vector<std::string> lowMeta;
    for (auto k : metadata) {
      for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      lowMeta.push_back(std::move(k));
    }
    for (const auto& t : tables) {
      // True only for a PE with metadata names. A file read as "dotnet" leaves `lowMeta` empty and
      // reaches the same table through `tableName`, with its names in `keys`.
      const bool meta = t.name == "dotNetNames" && !lowMeta.empty();
      if (t.name != tableName && !meta) continue;
      const auto& keys_ = meta ? lowMeta : keys;
      const bool prefix_ = meta ? false : prefix;
      for (const auto& [power, markers] : t.rows) {
        bool rowHit = false;
        for (const auto& m : markers) {
          bool hit = false;
          for (const auto& k : keys_) {
            // One matching name is enough: the count is of files, not of names.
            if (prefix_ ? k.starts_with(m) : k.find(m) != std::string::npos) {
              hit = true;
              break;
            }
          }
          if (hit) ++hits[t.name + "\t" + power + "\t" + m];
          rowHit |= hit;
        }
        // A file that hits three markers of a row adds one to each marker but only one to the row,
        // so marker counts can sum to more than the row's.
        if (rowHit) ++hits[t.name + "\t" + power + "\t(row)"];
      }
    }
  }
  for (const auto& t : tables)
    for (const auto& [power, markers] : t.rows) {
      // Indexing the map creates a missing key with zero, so rows and markers that hit nothing are
      // printed too.
      std::printf("%s\t%s\t(row)\t%zu\n", t.name.c_str(), power.c_str(), hits[t.name + "\t" + power + "\t(row)"]);
      for (const auto& m : markers)
        std::printf("%s\t%s\t%s\t%zu\n", t.name.c_str(), power.c_str(), m.c_str(), hits[t.name + "\t" + power + "\t" + m]);
    }
  // A PE with metadata is counted under both of its keys, so these lines can sum to more than the
  // files read.
  for (const auto& [k, n] : files) std::printf("files\t%s\t%zu\n", k.c_str(), n);
  return 0;
}
