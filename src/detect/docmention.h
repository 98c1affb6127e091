// Documentation describes what other files do: an install guide's
// "curl ... | sh", a changelog's "systemctl enable", a README's reverse-shell
// example. Nothing runs a document, so the loud powers its text names are
// mentions; a script, a manifest or a file that an AI assistant obeys keeps
// everything it says.
#ifndef KELT_DETECT_DOCMENTION_H_
#define KELT_DETECT_DOCMENTION_H_

#include <map>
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

// A shell's completion script (bash-completion's completions/, fish's
// completions/, zsh's Completion/ functions, also in zsh's compiled word
// code): it lists a program's options, so option names such as --require=
// or -EncodedCommand and the files an option reads are words it offers, not
// things it does.
bool completionScriptPath(std::string_view path);

// caps without the loud powers a document only mentions (the invisible
// characters and a PDF's autorun stay: they act on the reader). Dropped
// powers are appended to dropped when it is given.
std::vector<std::string> gateDocMentions(std::string_view path, std::string_view head,
                                         const std::vector<std::string>& caps,
                                         std::vector<std::string>* dropped = nullptr);

// caps without the loud powers the marker scan found only where text names
// them: every place a marker of the power's row stands in text is a comment
// line, a docstring, a message shown to the user (a string handed to echo,
// print or a logger, or a command after a shell prompt: '$ curl ... | sh'),
// a code span of markup (<code>WantedBy=</code>), a line of a list of
// alternatives (a case pattern's "| sh \\"), a test file's data, a file
// only tested for, the user's folders returned by a file that touches none
// of their files, or a command line returned by a file that runs no
// program. A power a rule gave (a trigger that starts with "@") stays, and
// so does one whose marker the text holds in a form these places are not
// looked for in (UTF-16). triggers are the scan's; text is what the scan
// read (a manifest's command text).
std::vector<std::string> gateMarkerMentions(std::string_view path, std::string_view text,
                                            const std::vector<std::string>& caps,
                                            const std::map<std::string, std::vector<std::string>>& triggers);
// Whether caps hold a power gateMarkerMentions may drop; when none does it
// gives caps back as they are, so the scan's triggers need not be made.
bool AnyMentionable(const std::vector<std::string>& caps);

// Whether the web addresses encoded in text are all in places that only
// name them (comment lines, docstrings, the example data of a module's
// documentation string), so the text hides none in its code.
bool hiddenURLsOnlyNamed(std::string_view path, std::string_view text);

}  // namespace detect

#endif  // KELT_DETECT_DOCMENTION_H_
