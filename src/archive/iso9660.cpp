// The ISO 9660 reader. Sectors are 2048 bytes whatever the volume says;
// each folder's extent is read whole (bounded), once per (sector, length),
// and its records block by block. A member is a window of the image.
#include "archive/iso9660.h"

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "archive/unpack.h"
#include "formats/window.h"
#include "platform/cursor.h"

namespace archive {

namespace {

constexpr int64_t kSector = 2048;
constexpr uint32_t kFirstDescriptor = 16;
constexpr int kMaxDescriptors = 16384;
// The largest folder extent read: a folder of 100,000 long names fits.
constexpr uint32_t kMaxExtent = 64u << 20;
constexpr int kMaxNodes = 100000;
constexpr size_t kMinRecord = 34;

const char kNamesTooLong[] = "iso9660: member names run past the read budget";
// Member paths repeat their folders' names, so deep trees can make their
// total grow with the square of the image: past this, listing is refused.
constexpr uint64_t kMaxNameBytes = uint64_t{256} << 20;

// One folder waiting to be read; its path is kept as a place in the
// folder table, so a deep tree is not copied once per level.
struct dirJob {
  uint32_t lba;
  uint32_t size;
  size_t prefix;
};

// A folder's name and the folder it is in; the root is the first, with no
// name.
struct folderName {
  size_t parent;
  std::string name;
};

// The path of folder i, each name joined to its folder's path with "/"
// unless that path is empty.
std::string pathOf(const std::vector<folderName>& folders, size_t i) {
  std::vector<const std::string*> names;
  for (; i != 0; i = folders[i].parent) names.push_back(&folders[i].name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += **it;
  }
  return out;
}

platform::Error eofOr(const platform::Result<size_t>& got) {
  return got ? platform::Error::New("EOF") : got.error();
}

// The root folder's extent from the primary volume descriptor.
platform::Result<std::pair<uint32_t, uint32_t>> isoReadPVD(const platform::ReaderAt& file) {
  std::string d(kSector, '\0');
  for (int i = 0; i < kMaxDescriptors; i++) {
    const int64_t sector = kFirstDescriptor + i;
    auto got = file.ReadAt(d.data(), d.size(), sector * kSector);
    if (!got || *got != d.size())
      return platform::Fail(platform::Error::Wrap("iso9660: no primary volume descriptor before EOF", eofOr(got)));
    if (d.compare(1, 5, "CD001") != 0)
      return platform::Fail(fmt::format("iso9660: bad standard identifier at sector {}", sector));
    const auto type = static_cast<uint8_t>(d[0]);
    if (type == 1) return std::pair(platform::LoadU32LE(d, 156 + 2), platform::LoadU32LE(d, 156 + 10));
    if (type == 255) return platform::Fail("iso9660: volume descriptor set terminator found before a PVD");
  }
  return platform::Fail(fmt::format("iso9660: gave up after {} volume descriptors without a PVD", kMaxDescriptors));
}

platform::Result<std::vector<formats::Member>> isoWalk(const std::shared_ptr<const platform::ReaderAt>& file, uint32_t rootLBA,
                                              uint32_t rootSize) {
  std::vector<formats::Member> members;
  std::vector<folderName> folders{{0, ""}};
  std::deque<dirJob> queue{{rootLBA, rootSize, 0}};
  uint64_t nameBytes = 0;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  int nodes = 0;
  bool damaged = false;
  while (!queue.empty()) {
    dirJob job = std::move(queue.front());
    queue.pop_front();
    if (job.size == 0) continue;
    if (job.size > kMaxExtent)
      return platform::Fail(fmt::format("iso9660: directory extent at LBA {} is {} bytes, over the {} cap", job.lba,
                                        job.size, kMaxExtent));
    if (!seen.insert({job.lba, job.size}).second) continue;
    if (++nodes > kMaxNodes) return platform::Fail(fmt::format("iso9660: over {} directories/files, stopping", kMaxNodes));
    // Sector times 2048 stays far inside 64 bits; an extent the image does
    // not hold fails before anything is set aside for it.
    const int64_t at = int64_t{job.lba} * kSector;
    auto readFail = [&](const platform::Error& cause) {
      return platform::Fail(
          platform::Error::Wrap(fmt::format("iso9660: reading directory extent at LBA {}", job.lba), cause));
    };
    if (at > file->Size() || int64_t{job.size} > file->Size() - at) return readFail(platform::Error::New("EOF"));
    std::string ext(job.size, '\0');
    auto got = file->ReadAt(ext.data(), ext.size(), at);
    if (!got || *got != ext.size()) return readFail(eofOr(got));

    std::optional<std::string> prefix;  // the folder's path, made at its first file
    for (size_t block = 0; block < ext.size(); block += kSector) {
      const size_t end = std::min(ext.size(), block + kSector);
      size_t p = block;
      while (end - p >= kMinRecord) {
        const size_t len = static_cast<uint8_t>(ext[p]);
        if (len == 0) break;
        if (p + len > end) {
          damaged = true;  // records never cross a sector: what follows is lost
          break;
        }
        if (len < 33)
          throw platform::ParserFault(fmt::format(
              "iso9660: directory record of {} bytes at LBA {} offset {} is too short to hold its name", len,
              job.lba, p));
        std::string_view rec(ext.data() + p, len);
        p += len;
        const size_t nameLen = static_cast<uint8_t>(rec[32]);
        if (len < 33 + nameLen) {
          damaged = true;
          continue;
        }
        std::string name(rec.substr(33, nameLen));
        if (nameLen == 1 && (name[0] == '\0' || name[0] == '\1')) continue;
        const uint32_t lba = platform::LoadU32LE(rec, 2);
        const uint32_t size = platform::LoadU32LE(rec, 10);
        const bool dir = (static_cast<uint8_t>(rec[25]) & 2) != 0;
        if (!dir) {
          if (size_t semi = name.rfind(';'); semi != std::string::npos) name.resize(semi);
        }
        if (dir) {
          // Each folder record adds at most one name: the table grows with
          // the image, not with its depth.
          folders.push_back({job.prefix, std::move(name)});
          queue.push_back({lba, size, folders.size() - 1});
          continue;
        }
        if (++nodes > kMaxNodes)
          return platform::Fail(fmt::format("iso9660: over {} directories/files, stopping", kMaxNodes));
        if (!prefix) prefix = pathOf(folders, job.prefix);
        std::string full = prefix->empty() ? name : *prefix + "/" + name;
        nameBytes += full.size();
        if (nameBytes > kMaxNameBytes) return platform::Fail(kNamesTooLong);
        members.push_back(formats::StoredMember(std::move(full), file, int64_t{lba} * kSector, size));
      }
    }
  }
  if (damaged) members.push_back(formats::SealContainer(formats::kStoppedPartWay));
  return members;
}

}  // namespace

platform::Result<std::vector<formats::Member>> isoOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return isoAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> isoAt(std::shared_ptr<const platform::ReaderAt> file) {
  auto root = isoReadPVD(*file);
  if (!root) return std::unexpected(root.error());
  return isoWalk(file, root->first, root->second);
}

}  // namespace archive
