// PDF files: only the frame is checked (a header near the front, an end
// marker followed by nothing but white space).
#include "media/media.h"

namespace media {

bool validPDF(std::string_view d) {
  if (d.substr(0, 1024).find("%PDF-") == std::string_view::npos) return false;
  size_t last = d.rfind("%%EOF");
  if (last == std::string_view::npos) return false;
  for (char c : d.substr(last + 5)) {
    if (c != '\0' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

}  // namespace media
