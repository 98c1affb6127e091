// Cabinet files: the header with its optional reserve fields and chained
// cabinet names, the folder and file records, and the data blocks of each
// folder, stored or MSZIP. All folders are decoded into one buffer drawn
// from the decode allowance; a member is a slice of its folder there.
#include "formats/cab.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "formats/buffer.h"
#include "formats/filecursor.h"

namespace formats {

CabLimits& cabLimits() {
  static CabLimits limits;
  return limits;
}

namespace {

constexpr char kCabTruncated[] = "cab: truncated or malformed structure";
constexpr char kCabNoMemory[] = "cab: not enough memory to decode this cabinet";
// MSZIP history reaches back at most this far into the folder's output.
constexpr size_t kMszipWindow = 32768;
// Inflated output comes in pieces of at most this size.
constexpr size_t kInflateStep = 64 * 1024;

constexpr uint16_t kFlagPrevCabinet = 0x0001;
constexpr uint16_t kFlagNextCabinet = 0x0002;
constexpr uint16_t kFlagReserve = 0x0004;

struct cabFolder {
  uint32_t coffCabStart = 0;  // file offset of the first data block
  uint16_t cCFData = 0;       // number of data blocks
  uint16_t compress = 0;      // low byte: 0 stored, 1 MSZIP, else LZX or Quantum
};

struct cabFileRec {
  uint32_t cbFile = 0;
  uint32_t uoffFolderStart = 0;
  uint16_t iFolder = 0;
  std::string name;
};

// The decoded folders of one cabinet, one after another in one buffer.
struct cabDecoded {
  struct folder {
    size_t off = 0, len = 0;
    std::optional<platform::Error> err;
  };
  Buffer bytes;
  std::vector<folder> folders;
};

// What every folder of one cabinet draws on together.
struct cabCounters {
  int64_t blocks = 0;
  int64_t total = 0;
};

std::string boundMessage() {
  return fmt::format("cab: decompressed size exceeds {} byte bound", cabLimits().Output);
}

platform::Error failureOf(const FileCursor& c) {
  return c.failure() ? *c.failure() : platform::Error::New(kCabTruncated);
}

// Walks a folder's data blocks, handing each block's stored bytes to step;
// the first error ends the walk.
template <class Step>
platform::Status cabEachDataBlock(const platform::ReaderAt& src, const cabFolder& f, uint8_t reserve,
                                  cabCounters& counters, Step&& step) {
  FileCursor c(src, 0);
  c.Seek(f.coffCabStart);
  for (uint32_t i = 0; i < f.cCFData; i++) {
    if (counters.blocks + 1 > cabLimits().Blocks)
      return platform::Fail(fmt::format("cab: more than {} data blocks across this cabinet", cabLimits().Blocks));
    counters.blocks++;
    c.U32();  // checksum, not checked
    uint16_t stored = c.U16();
    c.U16();  // uncompressed size, not checked
    c.Skip(reserve);
    std::string data = c.Bytes(stored);
    if (!c.ok()) return std::unexpected(failureOf(c));
    auto st = step(std::string_view(data));
    if (!st) return st;
  }
  return {};
}

// Inflates one MSZIP block (a raw deflate stream after "CK") onto the end
// of out, with dict as its history. At most what is left of the cabinet's
// budget may come out; one byte more is read to tell that it did not.
platform::Status cabBoundedInflate(z_stream& z, std::string_view deflated, size_t dictAt, Buffer& out,
                                   cabCounters& counters) {
  const int64_t left = cabLimits().Output - counters.total;
  if (left <= 0) return platform::Fail(boundMessage());
  if (inflateReset(&z) != Z_OK) return platform::Fail("inflater could not be reset");
  const size_t dictLen = out.size() - dictAt;
  if (dictLen > 0) {
    const size_t from = dictLen > kMszipWindow ? out.size() - kMszipWindow : dictAt;
    if (inflateSetDictionary(&z, out.data() + from, static_cast<uInt>(out.size() - from)) != Z_OK)
      return platform::Fail("inflater refused its dictionary");
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  const size_t begin = out.size();
  // Inflating into a small buffer that stays in cache and appending from
  // there is several times faster than inflating into the folder itself.
  unsigned char scratch[kInflateStep];
  for (;;) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = sizeof scratch - z.avail_out;
    // One byte past what is left tells that the block gives too much.
    if (out.size() - begin + got > static_cast<size_t>(left)) return platform::Fail(boundMessage());
    if (got && !out.Append(scratch, got)) return platform::Fail(kCabNoMemory);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    if (rc == Z_BUF_ERROR) return platform::Fail("unexpected EOF");  // the block ended inside the stream
    if (rc == Z_MEM_ERROR) return platform::Fail(kCabNoMemory);
    return platform::Fail(z.msg ? std::string(z.msg) : fmt::format("inflate error {}", rc));
  }
  counters.total += static_cast<int64_t>(out.size() - begin);
  return {};
}

// Decodes one folder onto the end of out. A folder that fails keeps none of
// its output; the counters keep what it spent.
platform::Status cabInflateFolder(const platform::ReaderAt& src, const cabFolder& f, uint8_t reserve,
                                  cabCounters& counters, Buffer& out) {
  const size_t start = out.size();
  platform::Status st;
  switch (f.compress & 0xff) {
    case 0:
      st = cabEachDataBlock(src, f, reserve, counters, [&](std::string_view block) -> platform::Status {
        if (counters.total + static_cast<int64_t>(block.size()) > cabLimits().Output)
          return platform::Fail(boundMessage());
        counters.total += static_cast<int64_t>(block.size());
        if (!out.Append(block.data(), block.size())) return platform::Fail(kCabNoMemory);
        return {};
      });
      break;
    case 1: {
      z_stream z{};
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return platform::Fail(kCabNoMemory);
      st = cabEachDataBlock(src, f, reserve, counters, [&](std::string_view block) -> platform::Status {
        if (block.size() < 2 || block[0] != 'C' || block[1] != 'K')
          return platform::Fail("cab: mszip block missing CK signature");
        auto inflated = cabBoundedInflate(z, block.substr(2), start, out, counters);
        if (!inflated) return std::unexpected(platform::Error::Wrap("cab: mszip inflate", inflated.error()));
        return {};
      });
      inflateEnd(&z);
      break;
    }
    default:
      return platform::Fail("cab: LZX/Quantum unsupported");
  }
  if (!st) out.SetSize(start);
  return st;
}

}  // namespace

platform::Result<std::vector<Member>> cabParse(const platform::ReaderAt& src) {
  if (src.Size() < 4) return platform::Fail(kCabTruncated);
  FileCursor c(src);
  std::string magic = c.Bytes(4);
  if (!c.ok()) return std::unexpected(failureOf(c));
  if (magic != "MSCF") return platform::Fail("cab: not a cabinet (bad magic)");
  c.Skip(12);  // reserved, cabinet size, reserved
  const uint32_t coffFiles = c.U32();
  c.Skip(4 + 2);  // reserved, version
  const uint16_t nFolders = c.U16();
  const uint16_t nFiles = c.U16();
  const uint16_t flags = c.U16();
  c.Skip(2 + 2);  // set id, index in the set
  uint8_t folderReserve = 0, blockReserve = 0;
  if (flags & kFlagReserve) {
    const uint16_t headerReserve = c.U16();
    folderReserve = c.U8();
    blockReserve = c.U8();
    c.Skip(headerReserve);
  }
  if (flags & kFlagPrevCabinet) {
    c.CString();
    c.CString();
  }
  if (flags & kFlagNextCabinet) {
    c.CString();
    c.CString();
  }
  std::vector<cabFolder> folders;
  for (uint16_t i = 0; i < nFolders && c.ok(); i++) {
    cabFolder f;
    f.coffCabStart = c.U32();
    f.cCFData = c.U16();
    f.compress = c.U16();
    c.Skip(folderReserve);
    folders.push_back(f);
  }
  if (!c.ok()) return std::unexpected(failureOf(c));
  if (coffFiles > static_cast<uint64_t>(src.Size())) return platform::Fail(kCabTruncated);

  std::vector<cabFileRec> files;
  c.Seek(coffFiles);
  for (uint16_t i = 0; i < nFiles && c.ok(); i++) {
    cabFileRec r;
    r.cbFile = c.U32();
    r.uoffFolderStart = c.U32();
    r.iFolder = c.U16();
    c.Skip(2 + 2 + 2);  // date, time, attributes
    r.name = c.CString();
    files.push_back(std::move(r));
  }
  if (!c.ok()) return std::unexpected(failureOf(c));

  // One buffer for every folder: the cabinet's budget bounds their sum, so
  // the buffer never needs more than the budget and the byte read past it.
  auto decoded = std::make_shared<cabDecoded>();
  decoded->bytes = Buffer(static_cast<size_t>(cabLimits().Output) + 1);
  cabCounters counters;
  for (const auto& f : folders) {
    cabDecoded::folder out;
    out.off = decoded->bytes.size();
    auto st = cabInflateFolder(src, f, blockReserve, counters, decoded->bytes);
    if (st) {
      out.len = decoded->bytes.size() - out.off;
    } else {
      out.err = st.error();
    }
    decoded->folders.push_back(std::move(out));
  }

  std::vector<Member> members;
  members.reserve(files.size());
  std::shared_ptr<const cabDecoded> shared = decoded;
  for (auto& r : files) {
    Member m;
    m.Name = std::move(r.name);
    std::replace(m.Name.begin(), m.Name.end(), '\\', '/');
    m.Size = r.cbFile;
    const uint16_t folder = r.iFolder;
    const uint64_t off = r.uoffFolderStart, end = off + r.cbFile;
    m.Open = [shared, folder, off, end]() -> platform::Result<ReadCloser> {
      if (folder >= shared->folders.size())
        return platform::Fail("cab: file's folder spans multiple cabinets, unsupported");
      const auto& f = shared->folders[folder];
      if (f.err) return std::unexpected(*f.err);
      if (end > f.len) return platform::Fail(fmt::format("cab: file slice [{}:{}] out of range for {} byte folder", off, end, f.len));
      return SliceOf(std::shared_ptr<const Buffer>(shared, &shared->bytes), f.off + static_cast<size_t>(off),
                     static_cast<size_t>(end - off));
    };
    members.push_back(std::move(m));
  }
  return members;
}

platform::Result<std::vector<Member>> cabOpen(const std::string& path) {
  auto f = FileSource::Open(path);
  if (!f) return std::unexpected(f.error());
  if ((*f)->Size() > cabLimits().File)
    return platform::Fail(fmt::format("cab: {} byte file exceeds {} byte bound", (*f)->Size(), cabLimits().File));
  return cabParse(**f);
}

}  // namespace formats
