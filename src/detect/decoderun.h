// Decoded text that is run: the result of a decoding call (base64, hex,
// compression, character codes, rot13) handed to something that runs code
// or commands, as its argument or through the one name it is kept in.
#ifndef KELT_DETECT_DECODERUN_H_
#define KELT_DETECT_DECODERUN_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// ["decode-run"], ["encoded-command"] when what runs is a long encoded
// literal the text carries (a hidden program), or nothing; documents,
// comments and docstrings give nothing.
std::vector<std::string> decodedRunCaps(std::string_view path, std::string_view data);

// ["shell-pipe"] when code or a program fetched from the web is run: the
// fetch handed to a runner, kept in a name a runner takes, or written to a
// file that is started a little later (the dropper's download and run);
// documents, comments and docstrings give nothing.
std::vector<std::string> fetchedRunCaps(std::string_view path, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_DECODERUN_H_
