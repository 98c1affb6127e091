// Saved container images: the tar files an image tool writes when it saves
// an image, in the older manifest.json layout or the OCI image layout,
// plain or gzip-compressed. Each image's layers are folded, lowest first,
// into the file system the image runs with (later layers replace files,
// whiteouts remove them), and each folded file becomes one entry whose
// archive is the image's label; the image's start-up settings become the
// pseudo-files "(image)/settings" and "(image)/environment".
#ifndef KELT_ARCHIVE_IMAGE_H_
#define KELT_ARCHIVE_IMAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/sink.h"
#include "archive/unpack.h"
#include "platform/error.h"

namespace archive {

// The reading limits of one image file. Tests shrink them.
struct ImageLimits {
  int64_t Budget = int64_t{4} << 30;         // names + 256 per layer member, bytes hashed, JSON kept
  int64_t Entries = 2097152;                 // layer files, removals and cleared folders held
  int64_t SmallMember = int64_t{4} << 20;    // bytes read of one JSON member
  int64_t SmallTotal = int64_t{64} << 20;    // bytes of JSON members kept in all
  int Descriptors = 64;                      // OCI index descriptors taken
  int PlainLook = 2000;                      // members a plain tar is searched for a manifest
  int GzipLook = 8;                          // members a gzip tar is looked at for image signs
};
ImageLimits& imageLimits();

// Sentences an image file's entry can be given.
extern const char kImageTooManyParts[];
extern const char kImageTooManyFiles[];
extern const char kImageLayerMissing[];
extern const char kImageLayerUnreadable[];
extern const char kImageLayerStopped[];
extern const char kImageNotRead[];

// What a tar read member by member shows of being a saved image: an OCI
// layout ("oci-layout" or "index.json" beside "blobs/") or the older one
// ("manifest.json" beside "blobs/", a "layer.tar" or a digest-named
// member). One marker alone proves nothing (a web folder's index.json, an
// extension's manifest.json).
class ImageSigns {
 public:
  void See(std::string_view memberName);
  bool LooksLikeImage() const { return blobs_ ? (layout_ || manifest_) : (manifest_ && layers_); }

 private:
  bool layout_ = false, manifest_ = false, blobs_ = false, layers_ = false;
};

// Whether a plain tar holds "manifest.json" or "oci-layout" among its
// first members.
bool looksLikeImage(const std::string& path);
// Whether a gzip-compressed tar starts the way saved images do.
bool gzImageHint(const std::string& path);
// A name whose first element is 64 lower-case hex digits, alone or with
// ".json" or ".tar" after them.
bool isHashName(std::string_view name);

// Reads an image file whose own entry rel is already in the sink's
// inventory. A file with no usable manifest is read as an ordinary tar,
// and only then can an error come back.
platform::Status unpackImage(formats::MemberSink& sink, const std::string& path, const std::string& rel);
platform::Status unpackGzImage(formats::MemberSink& sink, const std::string& path, const std::string& rel);

// The repository of an image reference: the registry and path kept, the
// tag after the last "/" (or a digest after "@") dropped.
std::string repoOf(std::string_view reference);
// Where an OCI layout keeps the blob of a digest ("" when the digest is
// unusable).
std::string blobPath(std::string_view digest);

// The four image readers, for SetImageReaders.
formats::ImageReaders imageReaderSet();

}  // namespace archive

#endif  // KELT_ARCHIVE_IMAGE_H_
