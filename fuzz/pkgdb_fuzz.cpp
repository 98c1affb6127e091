// Package databases and manifests come from the disk being checked and may
// be anything: the SQLite reader, the rpm header parser, the hash-list
// reader and the manifest reader must fail cleanly on every input. The
// first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pkgdb/dpkg.h"
#include "pkgdb/header.h"
#include "pkgdb/manifest.h"
#include "pkgdb/rpmdb.h"
#include "pkgdb/sqlite.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto db = pkgdb::openSQLite(std::make_unique<platform::StringReader>(bytes));
      if (!db) return 0;
      for (const char* table : {"Packages", "t"}) {
        auto root = db->rootPage(table);
        if (!root) continue;
        (void)db->eachRow(*root, [](const pkgdb::sqliteRow& row) -> platform::Result<pkgdb::Step> {
          (void)pkgdb::packageOfRow(row);
          return pkgdb::Step::kNext;
        });
      }
      break;
    }
    case 1: {
      auto h = pkgdb::parseHeader(bytes);
      if (h) {
        std::string reason;
        (void)h->files(&reason);
        (void)h->str(pkgdb::kTagName);
      }
      break;
    }
    case 2: {
      platform::StringReader in(bytes);
      std::vector<pkgdb::dpkgEntry> out;
      (void)pkgdb::parseMD5Sums(in, "list", "pkg", out);
      break;
    }
    default:
      (void)pkgdb::parseManifest(bytes);
      break;
  }
  return 0;
}
