// The named steps of the entry analysis pipeline (Inventory::addFile and
// Inventory::hashMember), shared with the tests and with readers that hash
// members themselves.
#ifndef KELT_INV_PIPELINE_H_
#define KELT_INV_PIPELINE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inv/capscan.h"
#include "inv/inventory.h"
#include "platform/reader.h"

namespace inv {

// The longest run of bytes without a line feed.
size_t maxLineLen(std::string_view text);
// The head starts like a program a machine runs (ELF, Mach-O, PE, Java
// class, WebAssembly, Android dex).
bool runnableMagic(std::string_view head);
// The powers let the assembled-string step look for hosts.
bool reachesForAssembly(const std::vector<std::string>& caps);

std::map<std::string, int64_t> keptCounts(capScanner& s, bool text);
std::map<std::string, std::vector<std::string>> keptTriggers(const capScanner& s,
                                                             const std::vector<std::string>& caps);
std::map<std::string, std::string> keptBands(const capScanner& s, const std::vector<std::string>& caps,
                                             int64_t size);
std::vector<std::string> gateBinaryTextCaps(const std::vector<std::string>& caps,
                                            const std::set<std::string>& evidence,
                                            std::vector<std::string>* dropped);

// The powers of the text-only detectors that need no host list.
std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text);
// The hosts the assembled strings of text name.
std::vector<std::string> assembledHosts(std::string_view text);
// Reads content as compiled code into e: sections, import powers, call
// counts (into calls when found), looked-up powers, the compiled-file
// filter (dropped powers into dropped when given) and hidden code.
void compiledFold(const platform::ReaderAt& content, int64_t size, Entry& e,
                  std::optional<std::map<std::string, int64_t>>& calls, std::vector<std::string>* dropped);

}  // namespace inv

#endif  // KELT_INV_PIPELINE_H_
