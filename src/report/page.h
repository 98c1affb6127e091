// The pieces every static page of the program is made of: the HTML escape
// for any text that comes from outside the program, the facts rows, the
// verdict box and the one style sheet. A page built from them loads
// nothing and runs nothing: it is read as it lies on the disk.
#ifndef KELT_REPORT_PAGE_H_
#define KELT_REPORT_PAGE_H_

#include <string>
#include <string_view>

namespace report {

// Appends text with "&", "'", "<", ">" and the double quote written as
// "&amp;", "&#39;", "&lt;", "&gt;" and "&#34;", and nothing else changed.
void appendEscaped(std::string& page, std::string_view text);
std::string escapeHTML(std::string_view text);

// One row of the facts list: the escaped term and value, the value in
// monospace when mono is set.
void reportFact(std::string& page, std::string_view term, std::string_view value, bool mono);

// The verdict box: tone is one of the program's own class words "loud",
// "hold" or "quiet" (written as it is); heading and sentence are escaped.
void reportVerdict(std::string& page, std::string_view tone, std::string_view heading, std::string_view sentence);

// The style sheet, written whole into each page's head. It names no other
// file and no address.
std::string_view reportStyle();

}  // namespace report

#endif  // KELT_REPORT_PAGE_H_
