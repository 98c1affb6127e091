// Documentation describes what other files do: an install guide's
// "curl ... | sh", a changelog's "systemctl enable", a README's reverse-shell
// example. Nothing runs a document, so the loud powers its text names are
// mentions; a script, a manifest or a file that an AI assistant obeys keeps
// everything it says.
#ifndef KELT_DETECT_DOCMENTION_H_
#define KELT_DETECT_DOCMENTION_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// Whether a text file is documentation: a prose or documentation file by
// the path lists, or a file named as documentation usually is (README,
// NEWS, changelog, INSTALL ... with no extension or a non-code one, such as
// README.Debian or CHANGES.txt). A file that starts with "#!" is a script
// whatever its name; agent instruction files are never documentation.
bool docText(std::string_view path, std::string_view head);

// caps without the loud powers a document only mentions (the invisible
// characters and a PDF's autorun stay: they act on the reader). Dropped
// powers are appended to dropped when it is given.
std::vector<std::string> gateDocMentions(std::string_view path, std::string_view head,
                                         const std::vector<std::string>& caps,
                                         std::vector<std::string>* dropped = nullptr);

}  // namespace detect

#endif  // KELT_DETECT_DOCMENTION_H_
