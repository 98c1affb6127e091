// Reads every row of one table of a SQLite file through kelt's own reader
// and prints the largest column, the way "select max(b) from t" touches
// every blob: the timed half of bench/pkgdb.sh's reader figure.
//
//   sqlite_read FILE TABLE
#include <cstdio>
#include <string>

#include "pkgdb/sqlite.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_read FILE TABLE\n");
    return 2;
  }
  auto db = pkgdb::openSQLite(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  auto root = db->rootPage(argv[2]);
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    return 1;
  }
  std::string best;
  size_t rows = 0;
  auto s = db->eachRow(*root, [&](const pkgdb::sqliteRow& row) -> platform::Result<pkgdb::Step> {
    ++rows;
    for (const auto& v : row) {
      if (v.bytes > best) best.assign(v.bytes);
    }
    return pkgdb::Step::kNext;
  });
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  std::printf("%zu rows, largest column %zu bytes\n", rows, best.size());
  return 0;
}
