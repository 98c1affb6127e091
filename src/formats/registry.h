// The container registry: openers of container formats by file suffix and
// stream decoders by compression name, filled once at start-up and read by
// the walk's workers; the contract between the walk and every reader
// (Member, ContainerOpener, StreamDecoder), the fault guards around every
// call into a reader, and the member loop of a registered container.
#ifndef KELT_FORMATS_REGISTRY_H_
#define KELT_FORMATS_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sink.h"
#include "inv/inventory.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace formats {

// A stream the caller reads and then releases by destroying it (the
// read-closer of the contract: destruction is the close).
using ReadCloser = std::unique_ptr<platform::Reader>;

// One member of a container as an opener hands it to the walk.
struct Member {
  // The member's path inside its container, folders joined with "/".
  std::string Name;
  // Opens the member's bytes; called at most once. A storage method the
  // reader does not support fails here, so the container still opens.
  std::function<platform::Result<ReadCloser>()> Open;
  // The declared uncompressed size, 0 when not given. Informative only.
  int64_t Size = 0;
  // Set, with no Open, on the last record of a listing that had to pass
  // over damage: not a member, but the reason the container's own entry is
  // sealed with, so a listing that is not whole never reads as whole.
  std::string ContainerSeal;
  // Set (by StoredMember) when the member's bytes lie as they are in its
  // container's file: what Open reads front to back, readable again at
  // random, so a large member need not be held whole after its digest.
  struct Window {
    std::shared_ptr<const platform::ReaderAt> file;
    int64_t off = 0;
    int64_t size = 0;
  };
  std::optional<Window> Stored;
};

// The member name whose bytes are the size bytes at off of file, as they
// are: Open reads that window (formats/filecursor.h), and Stored names it.
Member StoredMember(std::string name, std::shared_ptr<const platform::ReaderAt> file, int64_t off, int64_t size);

// The record that seals the container with reason (see ContainerSeal).
Member SealContainer(std::string reason);

// From the path of a container on disk to its members in container order.
using ContainerOpener = std::function<platform::Result<std::vector<Member>>(const std::string& path)>;
// From a stream at its first compressed byte to the decoded bytes. The
// decoder never takes ownership of its input.
using StreamDecoder = std::function<platform::Result<ReadCloser>(platform::Reader& in)>;

// A regular file on disk opened once, without passing through a link
// anywhere in its path and without blocking on a pipe, read front to back or at random through one
// descriptor and only up to the size it had when it was opened, so a file
// that grows while it is read never takes the reading past what was
// examined. Destroying it closes the file. A file whose bytes this thread
// already holds (see HeldFile) is served from them, without a descriptor.
class FileSource final : public platform::Reader, public platform::ReaderAt {
 public:
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  static platform::Result<std::unique_ptr<FileSource>> Open(const std::string& path);
  platform::Result<size_t> Read(char* buf, size_t n) override;
  int64_t Size() const override { return size_; }
  // The file's mode bits as the system reported them when it was opened.
  uint32_t Mode() const { return mode_; }
  platform::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override;
  std::optional<std::string_view> View(size_t n, int64_t off) const override;
  // Moves the front-to-back position (clamped to the size).
  void SeekTo(int64_t pos) { pos_ = pos < 0 ? 0 : (pos > size_ ? size_ : pos); }
  int64_t Tell() const { return pos_; }

 private:
  FileSource(int fd, int64_t size, uint32_t mode, std::string path)
      : fd_(fd), size_(size), mode_(mode), path_(std::move(path)) {}
  FileSource(std::string_view bytes, uint32_t mode, std::string path)
      : fd_(-1), size_(static_cast<int64_t>(bytes.size())), mode_(mode), path_(std::move(path)), bytes_(bytes) {}
  int fd_;  // -1 when served from bytes_
  int64_t size_;
  uint32_t mode_;
  int64_t pos_ = 0;
  std::string path_;
  std::string_view bytes_;
};

// While one lives, FileSource::Open of exactly path on this thread serves
// bytes, the whole file as this thread has just read it, instead of
// opening and reading the file again: the container readers that take a
// path then read the very bytes that were hashed. bytes must outlive every
// FileSource opened meanwhile.
class HeldFile {
 public:
  HeldFile(const std::string& path, std::string_view bytes, uint32_t mode);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  const HeldFile* prev_;
  friend class FileSource;
  const std::string& path_;
  std::string_view bytes_;
  uint32_t mode_;
};

// The path lower-cased the way every suffix test wants it.
std::string lowerPath(std::string_view path);
bool endsWith(std::string_view s, std::string_view tail);
bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> tails);

// A path's suffix tests as lowerPath(path) would answer them. Every file
// meets a few dozen of them, and nearly every path is plain ASCII: such a
// path is compared where it lies, folding its letters on the way, and only
// any other is lower-cased into a copy. It views path, which must outlive it.
class LowerPath {
 public:
  explicit LowerPath(std::string_view path);
  LowerPath(const LowerPath&) = delete;
  LowerPath& operator=(const LowerPath&) = delete;
  // Whether the lower-cased path ends with tail, which is lower-case.
  bool EndsWith(std::string_view tail) const;
  bool EndsWithAny(std::initializer_list<std::string_view> tails) const;
  bool Empty() const { return s_.empty(); }
  // The lower-cased path's last byte; the path must not be empty.
  char Last() const {
    const char c = s_.back();
    return fold_ && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }

 private:
  std::string lowered_;  // for a path that is not plain ASCII
  std::string_view s_;
  bool fold_;  // s_ is the path as given
};

// The walk's reading limits. Both are tested before a member is read, so a
// container may end slightly above its total. Tests shrink them.
struct ReadLimits {
  int64_t Member = int64_t{512} << 20;     // bytes read of one member
  int64_t Container = int64_t{4} << 30;    // bytes read of one container's members
};
// The limits in force (process-wide; set only before a walk starts).
ReadLimits& readLimits();

// The sentence on a container whose members passed the container limit.
extern const char kTooMuchToRead[];
// The prefix of a member that could not be opened.
extern const char kMemberNotOpened[];

void RegisterContainer(std::string_view suffix, ContainerOpener opener);
void RegisterDecoder(std::string_view name, StreamDecoder decoder);
// The opener whose suffix ends the lower-cased path.
std::optional<ContainerOpener> containerFor(std::string_view path);
// The decoder registered under the lower-cased name.
std::optional<StreamDecoder> decoderFor(std::string_view name);
// The decoder name a compressed file's suffix implies, or "".
std::string compressionOf(std::string_view path);

// The fault guards: a throw inside the call becomes an error value.
platform::Result<std::vector<Member>> safeOpen(const ContainerOpener& opener, const std::string& path);
platform::Result<ReadCloser> safeMemberOpen(const Member& member);
platform::Result<ReadCloser> safeDecode(const StreamDecoder& decoder, platform::Reader& in);

// Offers a file on disk (path; its own entry rel is already appended) to
// the registered openers; false when no registered suffix fits. Every
// outcome past that is recorded in inv, never returned.
bool openRegistered(formats::MemberSink& sink, const std::string& path, const std::string& rel);

// Gives the walk's own entry rel (not a member) its sealed reason, unless
// it already has one: the first reason a file gets is the one it keeps.
void markSealed(inv::Inventory& inv, std::string_view rel, std::string_view reason);

}  // namespace formats

#endif  // KELT_FORMATS_REGISTRY_H_
