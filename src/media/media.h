// Structural checks of data files: pictures, icons, fonts, translation
// catalogs and PDF files are tested for length fields and markers that agree
// with their size. Nothing here decodes pixels, glyphs or text; a file that
// passes counts as plain data, one that only carries such a name gets a
// sealed reason.
#ifndef KELT_MEDIA_MEDIA_H_
#define KELT_MEDIA_MEDIA_H_

#include <string>
#include <string_view>

namespace media {

// Named like a picture, font, PDF or translation catalog.
bool isDataFile(std::string_view rel);
// Named like a picture or font.
bool mediaExt(std::string_view rel);

// The verdict on a file isDataFile accepts: ok when it is well formed;
// otherwise reason says why it is sealed (or is empty: neither).
struct DataVerdict {
  std::string reason;
  bool ok = false;
};
// head is the file's first 8 KiB, data the whole file.
DataVerdict readsAsData(std::string_view rel, std::string_view head, std::string_view data);

bool validMedia(std::string_view data);
bool validICO(std::string_view data);
bool validSfnt(std::string_view data);
bool validMO(std::string_view data);
bool validPDF(std::string_view data);
// The catalog magic in the first 4 bytes, in either byte order.
bool looksLikeMO(std::string_view head);

// The suffix marks data that runs code when it is loaded (pickles, model
// checkpoints, compiled Python), so such a file is never inert.
bool loadsAsCode(std::string_view rel);

}  // namespace media

#endif  // KELT_MEDIA_MEDIA_H_
