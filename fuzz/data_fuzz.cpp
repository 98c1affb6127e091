// The data-file checks and the code-signature finder read whole files that
// claim to be pictures, fonts, catalogs, PDF or signed programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binary/init.h"
#include "binary/sign.h"
#include "compare/init.h"
#include "detect/init.h"
#include "formats/identify.h"
#include "compress/init.h"
#include "media/media.h"
#include "platform/reader.h"

namespace {

// Names that route the bytes to each check.
constexpr std::string_view kNames[] = {"a.png", "a.jpg", "a.gif", "a.ico", "a.ttf", "a.otf", "a.woff",
                                       "a.mo",  "a.pdf", "a.svg", "a.bmp", "a.webp", "a.exe", "a.dll"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view name = kNames[data[0] % std::size(kNames)];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view all(bytes);
  std::string_view head = all.substr(0, 8192);
  media::validMedia(all);
  media::validICO(all);
  media::validSfnt(all);
  media::validMO(all);
  media::validPDF(all);
  media::looksLikeMO(head);
  media::readsAsData(name, head, all);
  formats::IdentifyHead(head);
  platform::StringReader r(all);
  binary::SignedFromFile(r);
  return 0;
}
