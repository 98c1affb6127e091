/*
 * Supplies the style sheet and small HTML building blocks of a report page: escaped text, a term
 * with its value, and the verdict box. The builders append to the page string they are given, so
 * the markup stands in the order of the calls. Terms, values, headings and sentences pass through
 * appendEscaped on the way in, while the fixed tags around them are added directly. The class
 * names written here, such as "mono" and "verdict", are the ones the style sheet selects on, so a
 * rename has to be made in both places.
 */
#include "report/page.h"

namespace report {
namespace {

// Ink greys on white, with three tone pairs: bad, warn and good. Narrow
// screens stack the facts and the table; paper gets the full width.
constexpr std::string_view kStyle = R"css(
:root {
  --ink: #101828;
  --ink-2: #344054;
  --ink-3: #667085;
  --ink-4: #98a2b3;
  --line: #e4e7ec;
  --paper: #ffffff;
  --tint: #f9fafb;
  --bad: #b42318;
  --bad-bg: #fef3f2;
  --warn: #b54708;
  --warn-bg: #fffaeb;
  --good: #067647;
  --good-bg: #ecfdf3;
  --mono: ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace;
}
* { box-sizing: border-box; }
html { background: var(--paper); }
body {
  margin: 0;
  color: var(--ink);
  background: var(--paper);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  -webkit-text-size-adjust: 100%;
}
.wrap { max-width: 48rem; margin: 0 auto; padding: 2.5rem 1.25rem 3rem; }
.doctype {
  margin: 0 0 0.25rem;
  color: var(--ink-3);
  font-size: 0.72rem;
  font-weight: 600;
  letter-spacing: 0.08em;
  text-transform: uppercase;
}
h1 { margin: 0 0 1.25rem; font-size: 1.6rem; line-height: 1.25; font-weight: 650; overflow-wrap: anywhere; }
.facts {
  display: grid;
  grid-template-columns: 9.5rem 1fr;
  gap: 0.3rem 1rem;
  margin: 0 0 1.75rem;
  padding: 0.9rem 1rem;
  border: 1px solid var(--line);
  border-radius: 6px;
  background: var(--tint);
  font-size: 0.88rem;
}
.facts dt { color: var(--ink-3); }
.facts dd { margin: 0; color: var(--ink-2); overflow-wrap: anywhere; word-break: break-all; }
.facts dd.mono { font-family: var(--mono); font-size: 0.82rem; }
.verdict {
  margin: 0 0 2rem;
  padding: 1rem 1.25rem;
  border-left: 4px solid var(--ink-4);
  border-radius: 0 6px 6px 0;
  background: var(--tint);
}
.verdict h2 {
  margin: 0 0 0.35rem;
  font-size: 1.15rem;
  letter-spacing: 0;
  text-transform: none;
  color: inherit;
}
.verdict p { margin: 0; color: var(--ink-2); }
.verdict.loud { border-left-color: var(--bad); background: var(--bad-bg); color: var(--bad); }
.verdict.hold { border-left-color: var(--warn); background: var(--warn-bg); color: var(--warn); }
.verdict.quiet { border-left-color: var(--good); background: var(--good-bg); color: var(--good); }
h2 {
  margin: 2rem 0 0.75rem;
  color: var(--ink-3);
  font-size: 0.78rem;
  font-weight: 650;
  letter-spacing: 0.07em;
  text-transform: uppercase;
}
h2 .count { margin-left: 0.2rem; color: var(--ink-4); font-weight: 500; letter-spacing: 0; text-transform: none; }
table { width: 100%; border-collapse: collapse; font-size: 0.9rem; }
thead th {
  padding: 0.4rem 0.5rem;
  border-bottom: 1px solid var(--line);
  color: var(--ink-3);
  font-size: 0.72rem;
  font-weight: 600;
  letter-spacing: 0.06em;
  text-align: left;
  text-transform: uppercase;
}
tbody td { padding: 0.7rem 0.5rem; border-bottom: 1px solid var(--line); vertical-align: top; }
td.n { width: 2.2rem; color: var(--ink-4); font-variant-numeric: tabular-nums; text-align: right; }
td.sev { width: 5.5rem; }
.sev-tag {
  display: inline-block;
  padding: 0.05rem 0.45rem;
  border: 1px solid currentColor;
  border-radius: 999px;
  font-size: 0.7rem;
  font-weight: 650;
  letter-spacing: 0.05em;
  text-transform: uppercase;
}
.sev-high { color: var(--bad); background: var(--bad-bg); }
.sev-medium { color: var(--warn); background: var(--warn-bg); }
.sev-low { color: var(--ink-3); background: var(--tint); }
td.file { width: 40%; }
td.file .path { display: block; font-family: var(--mono); font-size: 0.84rem; overflow-wrap: anywhere; word-break: break-all; }
td.file .state {
  display: block;
  margin-top: 0.2rem;
  color: var(--ink-3);
  font-size: 0.7rem;
  font-weight: 600;
  letter-spacing: 0.06em;
  text-transform: uppercase;
}
td.file .hash { display: block; margin-top: 0.1rem; color: var(--ink-4); font-family: var(--mono); font-size: 0.72rem; }
td.what { color: var(--ink-2); overflow-wrap: anywhere; }
td.what p { margin: 0; }
td.what ul { margin: 0; padding-left: 1.1rem; }
td.what li + li { margin-top: 0.25rem; }
p.note { margin: 0 0 0.75rem; color: var(--ink-2); font-size: 0.9rem; }
details {
  margin: 0 0 0.75rem;
  border: 1px solid var(--line);
  border-radius: 6px;
  background: var(--paper);
}
summary { padding: 0.55rem 0.9rem; color: var(--ink-2); cursor: pointer; font-size: 0.9rem; }
details ul {
  margin: 0;
  padding: 0.6rem 0.9rem 0.8rem 2rem;
  border-top: 1px solid var(--line);
  columns: 2;
  column-gap: 2rem;
  font-family: var(--mono);
  font-size: 0.8rem;
}
details li { break-inside: avoid; overflow-wrap: anywhere; word-break: break-all; }
footer {
  margin-top: 3rem;
  padding-top: 1rem;
  border-top: 1px solid var(--line);
  color: var(--ink-3);
  font-size: 0.8rem;
}
footer p { margin: 0 0 0.6rem; }
footer strong { color: var(--ink-2); }
code { font-family: var(--mono); font-size: 0.92em; }
@media (max-width: 640px) {
  .wrap { padding: 1.5rem 0.9rem 2rem; }
  .facts { grid-template-columns: 1fr; gap: 0; }
  .facts dd { margin-bottom: 0.45rem; }
  thead { display: none; }
  table, tbody, tr, td { display: block; width: 100%; }
  tbody tr { padding: 0.6rem 0; border-bottom: 1px solid var(--line); }
  tbody td { padding: 0.15rem 0; border-bottom: 0; }
  td.n { display: none; }
  td.sev, td.file { width: 100%; }
  details ul { columns: 1; }
}
@media print {
  body { font-size: 10.5pt; background: none; }
  .wrap { max-width: none; margin: 0; padding: 0; }
  .facts, .verdict { break-inside: avoid; }
  details { border: 0; }
  /* Paper cannot be clicked open: every list prints its items. */
  details::details-content { content-visibility: visible; }
  details ul { padding: 0 0 0 1.2rem; border: 0; }
  summary { padding: 0; }
  tr { break-inside: avoid; page-break-inside: avoid; }
}
)css";

}  // namespace

// Plain stretches are copied in one go instead of byte by byte; start marks the first byte not yet
// copied. For "a<b" the round at i = 1 appends "a" and "&lt;" and sets start to 2, and the last
// line adds "b". text must not be a view of page itself, whose buffer may move as it grows.
void appendEscaped(std::string& page, std::string_view text) {
  size_t start = 0;
  // Going byte by byte suits UTF-8, because the five characters looked for are ASCII and never
  // occur inside a longer sequence.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view with;
    switch (text[i]) {
      // Input is read once and the output is not scanned again, so the ampersands of the entities
      // stay single. Text that was already escaped is escaped a second time: "&amp;" becomes
      // "&amp;amp;".
      case '&':
        with = "&amp;";
        break;
      // Both kinds of quote are replaced, so the result can also stand inside an attribute value,
      // whichever quote encloses it.
      case '\'':
        with = "&#39;";
        break;
      case '<':
        with = "&lt;";
        break;
      case '>':
        with = "&gt;";
        break;
      case '"':
        with = "&#34;";
        break;
      default:
        // This continues the for loop, not just the switch: start stays where it is and the byte
        // joins the current stretch.
        continue;
    }
    // With two special characters in a row the stretch between them is empty, and only the entity
    // is added.
    page.append(text.substr(start, i - start)).append(with);
    start = i + 1;
  }
  // Adds what follows the last special character, or the whole text if there was none. When the
  // text ends in one, start equals the size, which substr accepts and answers with an empty view.
  page.append(text.substr(start));
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  // The result is at least as long as the input, so this is enough when nothing is replaced;
  // otherwise the string grows.
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

// Writes only the dt and dd pair. The enclosing list is the caller's, and it needs the class
// "facts" for the two-column grid and the rules below it to apply. Term and value are expected as
// plain text, since markup in them would show up as characters.
void reportFact(std::string& page, std::string_view term, std::string_view value, bool mono) {
  page += "<dt>";
  appendEscaped(page, term);
  // The "mono" class switches the value to the fixed-width font at a slightly smaller size.
  page += mono ? "</dt><dd class=\"mono\">" : "</dt><dd>";
  appendEscaped(page, value);
  page += "</dd>\n";
}

void reportVerdict(std::string& page, std::string_view tone, std::string_view heading, std::string_view sentence) {
  // tone goes into the class attribute as it stands, without escaping, so it has to be a plain
  // class name. The style sheet colours "loud", "hold" and "quiet"; any other name leaves the box
  // with its grey border and tint.
  page.append("<div class=\"verdict ").append(tone).append("\">\n<h2>");
  // An h2 inside the box has its own rule in the style sheet, which undoes the small capitals look
  // of the page's section headings.
  appendEscaped(page, heading);
  page += "</h2>\n<p>";
  appendEscaped(page, sentence);
  page += "</p>\n</div>\n";
}

// The view refers to a constant that lasts for the whole run, so callers may keep it. It holds
// bare CSS that begins and ends with a newline; the style element around it is left to the caller.
std::string_view reportStyle() { return kStyle; }

}  // namespace report
