/*
 * Ties each reader and decoder function to the key that formats finds it by: a file suffix with
 * its dot for a container, a bare name for a stream decoder. It parses nothing itself; the work is
 * one run of calls into formats and compression. unpackRpm gets its xz, zstd, lz4 and lzma
 * decoders through formats::decoderFor, so RegisterReaders has to run before an rpm is unpacked.
 */
#include "archive/register.h"

#include "archive/ar.h"
#include "archive/asar.h"
#include "archive/cab.h"
#include "archive/cfb.h"
#include "archive/crx.h"
#include "archive/gem.h"
#include "archive/image.h"
#include "archive/iso9660.h"
#include "archive/rar.h"
#include "archive/sevenzip.h"
#include "archive/squashfs.h"
#include "archive/unpack.h"
#include "archive/xar.h"
#include "compress/compressz.h"
#include "compress/init.h"
#include "compress/lz4.h"
#include "compress/lzma.h"
#include "compress/xz.h"
#include "compress/zstd.h"
#include "formats/registry.h"
#include "formats/unpack.h"

namespace archive {

void RegisterReaders() {
  using formats::RegisterContainer;
  using formats::RegisterDecoder;
  formats::SetBuiltinReaders(builtinReaderSet());
  formats::SetImageReaders(imageReaderSet());
  RegisterContainer(".appimage", appImageOpen);
  RegisterContainer(".a", arGenericOpen);
  RegisterContainer(".asar", asarOpen);
  RegisterContainer(".cab", cabOpen);
  for (const char* s : {".msi", ".cfb", ".msp"}) RegisterContainer(s, cfbOpen);
  RegisterDecoder("compress", compression::dotZStream);
  RegisterContainer(".crx", crxOpen);
  RegisterContainer(".gem", gemOpen);
  RegisterContainer(".iso", isoOpen);
  // unpackRpm asks for lz4, xz, lzma and zstd by these exact names; under another name the decoder
  // would not be found and the payload would be marked sealed.
  RegisterDecoder("lz4", compression::lz4Stream);
  RegisterContainer(".rar", rarOpen);
  RegisterContainer(".7z", sevenzipOpen);
  for (const char* s : {".squashfs", ".sqsh", ".sfs", ".snap"}) RegisterContainer(s, squashfsOpen);
  for (const char* s : {".xar", ".pkg", ".xip"}) RegisterContainer(s, xarOpen);
  RegisterDecoder("xz", compression::xzStream);
  RegisterDecoder("lzma", compression::lzmaStream);
  RegisterDecoder("zstd", compression::zstdDecode);
  // The zstd tables are built now, before any worker decodes.
  compression::SetZstdBuilder();
  compression::predefinedFSE();
}

}  // namespace archive
