// A read-only reader of SQLite 3 database files, enough to list the rows of
// one table: it checks the file header, finds a table's root page in the
// schema, walks the table's b-tree and decodes each row's record. It knows
// no SQL, reads no index and no write-ahead log, takes no lock and never
// writes. Every kind of damage ends in an error sentence; nothing in a file
// can make it loop, recurse deeply or reserve memory it has not read.
#ifndef KELT_PKGDB_SQLITE_H_
#define KELT_PKGDB_SQLITE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reader.h"

namespace pkgdb {

// The largest row payload this reader assembles (256 MiB).
inline constexpr uint64_t kMaxPayload = 268435456;
// SQLite itself never writes a row of more columns than this; a record that
// claims more is damage, and refusing it keeps a row's column list from
// outgrowing its payload many times over.
inline constexpr size_t kMaxColumns = 32767;

// One decoded column. bytes views the row's payload, which lives only as
// long as the row handed to the callback.
struct sqliteValue {
  int64_t kind = 0;  // the serial type as stored
  int64_t num = 0;   // the integer for serial types 1 to 6, 8 and 9
  std::string_view bytes;  // the body of a text or blob column

  // num for the integer kinds 1 to 9, else 0 (a float gives 0).
  int64_t Int() const { return kind >= 1 && kind <= 9 ? num : 0; }
  std::string_view text() const { return bytes; }
  std::string_view blob() const { return bytes; }
};

using sqliteRow = std::vector<sqliteValue>;

// What a row callback asks of the walk.
enum class Step { kNext, kStop };
using RowFn = std::function<platform::Result<Step>(const sqliteRow&)>;

// One open database file.
class sqliteDB {
 public:
  sqliteDB(sqliteDB&&) noexcept;
  sqliteDB& operator=(sqliteDB&&) noexcept;
  ~sqliteDB();

  // The whole page numbered from 1, always pageSize() bytes long.
  platform::Result<std::string> page(uint32_t number) const;
  // The root page of the table called name, from the schema table.
  platform::Result<uint32_t> rootPage(std::string_view name) const;
  // Walks the table b-tree from root and calls fn once per row, in the
  // tree's order; fn's first error ends the walk and comes back unchanged,
  // and Step::kStop ends it as a success.
  platform::Status eachRow(uint32_t root, const RowFn& fn) const;
  // The whole payload of the leaf table cell at offset of leaf, its
  // overflow chain followed.
  platform::Result<std::string> leafPayload(std::string_view leaf, int64_t offset) const;
  platform::Status Close();

  int pageSize() const { return pageSize_; }
  int usable() const { return usable_; }
  uint32_t pages() const { return pages_; }

 private:
  friend platform::Result<sqliteDB> openSQLite(std::unique_ptr<platform::ReaderAt>);
  sqliteDB() = default;
  platform::Status readPage(uint32_t number, std::string* buf) const;
  platform::Status payloadInto(std::string_view leaf, int64_t offset, std::string* out,
                               std::string* scratch) const;

  std::unique_ptr<platform::ReaderAt> f_;
  int pageSize_ = 0;
  int usable_ = 0;
  uint32_t pages_ = 0;
};

// Opens and checks the file at path; on failure nothing stays open.
platform::Result<sqliteDB> openSQLite(const std::string& path);
// The same over any positioned-read source (bytes in memory for tests and
// the fuzzer), which the database then owns.
platform::Result<sqliteDB> openSQLite(std::unique_ptr<platform::ReaderAt> source);

// Decodes a record into its columns; the values view payload.
platform::Result<sqliteRow> parseRecord(std::string_view payload);

// The largest payload buffer any row of this thread has held, in bytes of
// capacity; a test resets it to 0 before the read it measures.
size_t& payloadPeakForTest();

}  // namespace pkgdb

#endif  // KELT_PKGDB_SQLITE_H_
