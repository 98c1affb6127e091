/*
 * Builds both fleet pages as complete HTML documents, appending to one string from top to bottom,
 * so the order of the calls is the order of the page. SignedFleetPage takes the bands of a read
 * fleet, counts the machines in the loud ones for its headline, then writes the switches and one
 * card per machine. The script at its end finds cards and buttons by the ids and data attributes
 * written here, so markup, style and script change together. CopiesPage first totals its targets,
 * then picks a verdict from the totals and writes a table row for each target. Names, paths and
 * notes go through appendOutside or an equivalent pair of steps.
 */
#include "fleet/page.h"

#include <fmt/format.h>

#include "fleet/view.h"
#include "fleet/words.h"
#include "platform/unicode.h"
#include "report/page.h"

namespace fleet {

using report::appendEscaped;
using report::escapeHTML;

namespace {

// ---- the card page of an enrolled fleet

// A light palette and a dark one; the dark one applies when the reader
// chose it, or when the system prefers dark and the reader did not choose
// light. Nothing here names a file, a font or an address.
constexpr std::string_view kCardStyle = R"css(
:root {
  --bg: #f6f7f9; --card: #ffffff; --ink: #101828; --muted: #667085; --rule: #e4e7ec; --field: #ffffff;
  --bad: #b42318; --warn: #b54708; --good: #067647; --off: #98a2b3;
  color-scheme: light;
}
:root[data-theme=dark] {
  --bg: #0f1115; --card: #181b21; --ink: #e6e8eb; --muted: #98a2b3; --rule: #2c313a; --field: #111318;
  --bad: #f97066; --warn: #fdb022; --good: #47cd89; --off: #667085;
  color-scheme: dark;
}
@media (prefers-color-scheme: dark) {
  :root:not([data-theme=light]) {
    --bg: #0f1115; --card: #181b21; --ink: #e6e8eb; --muted: #98a2b3; --rule: #2c313a; --field: #111318;
    --bad: #f97066; --warn: #fdb022; --good: #47cd89; --off: #667085;
    color-scheme: dark;
  }
}
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--ink); }
body { font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
main { max-width: 1180px; margin: 0 auto; padding: 2rem 1.25rem 3rem; }
header h1 { margin: 0; font-size: 1.6rem; font-weight: 650; overflow-wrap: anywhere; }
.where { margin: 0.2rem 0 0.8rem; color: var(--muted); font-size: 0.88rem; overflow-wrap: anywhere; }
.lead { margin: 0 0 1rem; font-size: 1.1rem; font-weight: 600; }
.lead.bad { color: var(--bad); }
.lead.good { color: var(--good); }
.bar { display: flex; flex-wrap: wrap; gap: 0.6rem 1rem; align-items: center; margin: 0 0 1.25rem; }
.bar input {
  flex: 1 1 18rem; min-width: 0; padding: 0.45rem 0.7rem; border: 1px solid var(--rule); border-radius: 6px;
  background: var(--field); color: var(--ink); font: inherit;
}
.sw { display: flex; flex-wrap: wrap; gap: 0.3rem; align-items: center; color: var(--muted); }
.sw button {
  padding: 0.3rem 0.6rem; border: 1px solid var(--rule); border-radius: 6px; background: var(--card);
  color: var(--muted); font: inherit; font-size: 0.85rem; cursor: pointer;
}
.sw button[aria-pressed=true] { color: var(--ink); border-color: var(--ink); font-weight: 700; }
.sw .dot { padding: 0 0.2rem; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(340px, 100%), 1fr)); gap: 0.9rem; }
.m { padding: 0.9rem 1rem; border: 1px solid var(--rule); border-radius: 8px; background: var(--card); min-width: 0; }
.m .hd { display: flex; justify-content: space-between; gap: 0.6rem; align-items: baseline; }
.m h3 { margin: 0; font-size: 1rem; font-weight: 650; overflow-wrap: anywhere; }
.st { flex: none; font-size: 0.72rem; font-weight: 700; letter-spacing: 0.05em; text-transform: uppercase; }
.st.bad { color: var(--bad); }
.st.warn { color: var(--warn); }
.st.good { color: var(--good); }
.st.off { color: var(--off); }
.mt { margin: 0.3rem 0 0; color: var(--muted); font-size: 0.85rem; overflow-wrap: anywhere; }
.fd { margin: 0.6rem 0 0; padding: 0.5rem 0 0; border-top: 1px solid var(--rule); list-style: none; font-size: 0.85rem; }
.fd li { overflow-wrap: anywhere; }
.fd code { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace; font-size: 0.82rem; }
.fd em { margin-left: 0.5rem; color: var(--muted); font-style: normal; }
.nt { margin: 0.4rem 0 0; color: var(--warn); font-size: 0.85rem; overflow-wrap: anywhere; }
.empty { color: var(--muted); }
:root[data-view=list] .grid { display: block; border-top: 1px solid var(--rule); }
:root[data-view=list] .m { border: 0; border-bottom: 1px solid var(--rule); border-radius: 0; padding: 0.6rem 0.2rem; }
@media (min-width: 760px) {
  :root[data-view=list] .m { display: grid; grid-template-columns: 15rem 1fr; column-gap: 1rem; }
  :root[data-view=list] .m .hd { grid-column: 1; grid-row: 1 / span 4; flex-direction: column; }
  :root[data-view=list] .m > :not(.hd) { grid-column: 2; }
}
footer { margin-top: 2.5rem; padding-top: 1rem; border-top: 1px solid var(--rule); color: var(--muted); font-size: 0.85rem; }
@media print {
  .bar { display: none; }
  .m { break-inside: avoid; }
}
)css";

// Runs before anything is drawn: the reader's saved theme and view, where
// the browser lets the page keep them.
constexpr std::string_view kHeadScript =
    "<script>(function(){try{var d=document.documentElement,s=window.localStorage,"
    "t=s.getItem('kelt-theme'),v=s.getItem('kelt-view');"
    "if(t==='dark'||t==='light')d.setAttribute('data-theme',t);"
    "if(v==='list'||v==='cards')d.setAttribute('data-view',v);}catch(e){}})();</script>\n";

// The scope (needs you or everything), the search, the view and the theme.
// Every use of storage or of the media query is guarded, so a browser that
// refuses either still gets a working page.
constexpr std::string_view kCardScript = R"js(<script>
(function () {
  var d = document.documentElement;
  var q = document.getElementById('q');
  var cards = document.querySelectorAll('#grid > article');
  var empty = document.getElementById('empty');
  var theme = document.getElementById('theme');
  var scope = 'need';
  function save(k, v) { try { window.localStorage.setItem(k, v); } catch (e) {} }
  function press(id, on) { var b = document.getElementById(id); if (b) b.setAttribute('aria-pressed', on ? 'true' : 'false'); }
  function prefersDark() {
    try { return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches); } catch (e) { return false; }
  }
  function apply() {
    var s = q ? q.value.trim().toLowerCase() : '';
    var shown = 0;
    for (var i = 0; i < cards.length; i++) {
      var c = cards[i];
      var on = (scope === 'all' || c.getAttribute('data-loud') === '1') &&
               (s === '' || (c.getAttribute('data-s') || '').indexOf(s) >= 0);
      c.hidden = !on;
      if (on) shown++;
    }
    if (empty) empty.hidden = shown > 0;
    press('fneed', scope === 'need');
    press('fall', scope === 'all');
  }
  function setView(v, keep) {
    d.setAttribute('data-view', v);
    press('vcards', v !== 'list');
    press('vlist', v === 'list');
    if (keep) save('kelt-view', v);
  }
  function showTheme() { if (theme) theme.textContent = d.getAttribute('data-theme') === 'dark' ? 'Light' : 'Dark'; }
  function on(id, f) { var b = document.getElementById(id); if (b) b.addEventListener('click', f); }
  if (d.getAttribute('data-theme') !== 'dark' && d.getAttribute('data-theme') !== 'light') {
    d.setAttribute('data-theme', prefersDark() ? 'dark' : 'light');
  }
  showTheme();
  setView(d.getAttribute('data-view') === 'list' ? 'list' : 'cards', false);
  on('fneed', function () { scope = 'need'; apply(); });
  on('fall', function () { scope = 'all'; apply(); });
  on('vcards', function () { setView('cards', true); });
  on('vlist', function () { setView('list', true); });
  on('theme', function () {
    var t = d.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    d.setAttribute('data-theme', t);
    save('kelt-theme', t);
    showTheme();
  });
  if (q) q.addEventListener('input', function () { if (q.value.trim() !== '') scope = 'all'; apply(); });
  apply();
})();
</script>
)js";

// A finding with no list of powers gives the empty text, so its card entry still shows the path
// and leaves the place beside it blank.
std::string powersText(const Finding& f, std::string_view sep) {
  return f.Powers ? JoinTexts(*f.Powers, sep) : std::string();
}

// Outside text, made valid UTF-8 so the page's charset holds, then escaped.
void appendOutside(std::string& page, std::string_view text) { appendEscaped(page, platform::utf8::ToValid(text)); }

// The first matching rule wins, and retirement comes first: a retired machine that is also dark or
// has findings still gets "off". Any one trouble is enough for "bad", and an acknowledgement does
// not soften it. The rest split on runs: a machine with 3 runs is "good", one with none yet is
// "warn". These four words are the colour classes beside .st in kCardStyle, so a new word here
// needs a rule there.
std::string classWord(const Machine& m) {
  if (m.Retired) return "off";
  if (m.Dark || !m.Denied.empty() || !m.Gained.empty() || !m.Broken.empty()) return "bad";
  return m.Runs > 0 ? "good" : "warn";
}

// At least one part is always present: a machine with runs gets its last-seen date, and one
// without runs gets its interval. A machine that watches nothing, has no runs and has an enrolment
// date reads "enrolled ..." followed by "checks in every ...".
std::string metaLine(const Machine& m) {
  std::vector<std::string> parts;
  if (!m.Watched.empty()) parts.push_back(m.Watched);
  if (m.Runs == 0) {
    // An unset enrolment time is left out, as formatting it would print a meaningless date.
    if (!store::IsZero(m.Enrolled)) parts.push_back("enrolled " + LocalDate(m.Enrolled, DateForm::kDayMonth));
  } else {
    parts.push_back("last seen " + LocalDate(m.LastSeen, DateForm::kDayMonthTime));
  }
  // The interval is added only where it helps to judge the silence: for a dark machine or one
  // still to report. Machines that come from Read have been through settle, which puts 24 hours in
  // place of a missing interval, so a positive span arrives here.
  if (m.Dark || m.Runs == 0) parts.push_back("checks in every " + roughly(m.Every));
  // The separator is the middle dot character itself, not an HTML entity, because writeMachineEl
  // escapes the whole joined line and an entity would then show as text.
  return JoinTexts(parts, " \u00b7 ");
}

// Closes the header element that SignedFleetPage opened, so it has to be called inside it and
// once. The ids are the ones kCardScript looks up. The pressed states match the script's starting
// point, scope "need" and the cards view, and the theme button is left blank because the script
// fills in "Light" or "Dark".
void appendBar(std::string& page) {
  page +=
      "<div class=bar>"
      "<input id=q type=search placeholder=\"Search machines, paths, powers\" "
      "aria-label=\"Search machines, paths and powers\" autocomplete=off>\n"
      "<span class=sw>"
      "<button type=button id=fneed aria-pressed=true>Needs you</button>"
      "<button type=button id=fall aria-pressed=false>Everything</button>"
      "<span class=dot>&middot;</span>"
      "<button type=button id=vcards aria-pressed=true>Cards</button>"
      "<button type=button id=vlist aria-pressed=false>List</button>"
      "<span class=dot>&middot;</span>"
      "<button type=button id=theme></button>"
      "</span></div>\n</header>\n";
}

// ---- the page of a copies folder

// The page's own rules, after the shared sheet.
constexpr std::string_view kCopiesStyle = R"css(
td.who { width: 11rem; }
td.num { width: 6rem; color: var(--ink); font-variant-numeric: tabular-nums; white-space: nowrap; }
td.num.dim { color: var(--ink-3); }
td.num.warn { color: var(--warn); font-weight: 600; }
td.who .name { display: block; font-weight: 600; overflow-wrap: anywhere; }
td.who .tag { display: block; color: var(--ink-3); font-family: var(--mono); font-size: 0.75rem; }
td.stat > span { font-size: 0.72rem; font-weight: 700; letter-spacing: 0.06em; text-transform: uppercase; }
td.stat small { display: block; margin-top: 0.2rem; color: var(--ink-3); font-size: 0.78rem; }
.ok { color: var(--good); }
.warn { color: var(--warn); }
.alarm { color: var(--bad); }
pre {
  padding: 0.75rem 1rem;
  overflow-x: auto;
  border: 1px solid var(--line);
  border-radius: 6px;
  background: var(--tint);
  font-family: var(--mono);
  font-size: 0.8rem;
}
code { font-family: var(--mono); }
@media (max-width: 640px) {
  td.who, td.num { width: auto; }
  td.num::before, td.stat::before {
    content: attr(data-h) ": ";
    color: var(--ink-3);
    font-size: 0.68rem;
    text-transform: uppercase;
  }
}
)css";

// Exactly 1 takes the singular; 0 and 2 both give the plural.
std::string plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

// Gathers what the card shows in words: name, state, watched text, findings and notes, plus the
// machine's ID, which lets a reader search by it. The result goes into the card's data-s
// attribute, where the page's script looks for the query as a plain substring, with no splitting
// into words.
std::string searchText(const Machine& m, bool tokens_known) {
  std::vector<std::string> parts = {displayName(m), m.ID, machineState(m), m.Watched};
  // Each path is followed directly by its own powers, so a query can span both: path
  // "/usr/bin/tool" with power "net" becomes "/usr/bin/tool net", and "tool net" finds it.
  for (const auto* list : {&m.Denied, &m.Gained}) {
    for (const auto& f : *list) {
      parts.push_back(f.Path);
      if (f.Powers) parts.insert(parts.end(), f.Powers->begin(), f.Powers->end());
    }
  }
  for (auto& n : cardNotes(m, tokens_known)) parts.push_back(std::move(n));
  // Blank parts go before the join, as each would leave a doubled space that a query typed with a
  // single space could not match.
  std::erase_if(parts, [](const std::string& p) { return p.empty(); });
  // The script lower-cases the query but not this text, so without lower-casing here a name with
  // capital letters would never be found. The text is made valid UTF-8 first, so the lower-casing
  // works on whole characters.
  return platform::utf8::ToLower(platform::utf8::ToValid(JoinTexts(parts, " ")));
}

// Appends one article element with its heading, state, details, findings and notes, in that order.
// Empty sections are left out entirely, so the list's rule line is not drawn over nothing. The
// card has to remain a direct child of the grid, since the script selects only those.
void writeMachineEl(std::string& page, const Machine& m, bool tokens_known) {
  // The script compares data-loud with the text "1" and hides other cards while the scope is
  // "Needs you", which is how the page opens.
  page += fmt::format("<article class=m data-loud={} data-s=\"", needsYou(m) ? "1" : "0");
  // searchText already returns valid UTF-8, so escaping alone is enough. The value stands in a
  // quoted attribute because it contains spaces.
  appendEscaped(page, searchText(m, tokens_known));
  page += "\">\n<div class=hd><h3>";
  appendOutside(page, displayName(m));
  page += fmt::format("</h3><span class=\"st {}\">", classWord(m));
  appendEscaped(page, machineState(m));
  page += "</span></div>\n";
  if (const std::string meta = metaLine(m); !meta.empty()) {
    page += "<p class=mt>";
    appendOutside(page, meta);
    page += "</p>\n";
  }
  // Denied findings come before gained ones, the same precedence that rank gives them when Read
  // sorts the machines.
  if (!m.Denied.empty() || !m.Gained.empty()) {
    page += "<ul class=fd>\n";
    for (const auto* list : {&m.Denied, &m.Gained}) {
      for (const auto& f : *list) {
        page += "<li><code>";
        appendOutside(page, f.Path);
        page += "</code><em>";
        appendOutside(page, powersText(f, ", "));
        page += "</em></li>\n";
      }
    }
    page += "</ul>\n";
  }
  // These are the same notes, under the same tokens_known, that searchText put into data-s, so a
  // note that can be read on the card can also be found by searching.
  for (const auto& n : cardNotes(m, tokens_known)) {
    page += "<p class=nt>";
    appendOutside(page, n);
    page += "</p>\n";
  }
  page += "</article>\n";
}

// The date shown is f.Read, the time the fleet was judged at, and not the time the page is built,
// so the page agrees with the silences that settle measured. The fleet itself is not changed.
std::string SignedFleetPage(const Fleet& f, const std::string& folder, bool tokens_known) {
  const auto groups = bands(f);
  // The headline counts the machines of the loud bands, while the script's filter goes by needsYou
  // on each card. The two have to agree, or the headline would give a different number from the
  // cards shown on opening.
  int64_t need = 0;
  for (const auto& g : groups) {
    if (g.Loud) need += static_cast<int64_t>(g.Machines.size());
  }
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += "<title>Keltwatch fleet \u2014 ";
  appendOutside(page, f.Team.Name);
  page += "</title>\n";
  // Has to stand in the head, before the body is parsed, so that the saved theme and view are
  // already set on the root element when the styles first apply.
  page += kHeadScript;
  // The style sheet is appended and not passed through fmt::format, which would take its braces
  // for replacement fields.
  page.append("<style>").append(kCardStyle).append("</style>\n</head><body><main>\n");

  page += "<header>\n<h1>";
  appendOutside(page, f.Team.Name);
  page += "</h1>\n<p class=where>";
  appendOutside(page, folder);
  page += " &middot; read ";
  appendEscaped(page, LocalDate(f.Read, DateForm::kLongTime));
  page += "</p>\n";
  // f.Enrolled leaves out retired machines, as Read counts it. The wording follows need and not
  // the total: with need 2 and 4 enrolled it reads "2 of 4 machines need you."
  if (need > 0) {
    page += fmt::format("<p class=\"lead bad\">{} of {} {} you.</p>\n", need, f.Enrolled,
                        need == 1 ? "machine needs" : "machines need");
  } else {
    page += fmt::format(
        "<p class=\"lead good\">Nothing needs you. All {} machines checked in inside their own window.</p>\n",
        f.Enrolled);
  }
  // This call also ends the header begun above, so nothing that belongs in the header may follow
  // it.
  appendBar(page);

  // The id is what the script's selector starts from, and the class is what the cards and list
  // views style.
  page += "<div id=grid class=grid>\n";
  // Cards follow the order of the bands and the order within each, with no heading between bands.
  // The script only hides cards and never moves them, so this order is the one the reader sees
  // under either scope.
  for (const auto& g : groups) {
    for (const Machine* m : g.Machines) writeMachineEl(page, *m, tokens_known);
  }
  // Starts hidden and is shown by the script when a search or scope leaves no card, so a browser
  // without scripts shows every card and not this sentence.
  page += "</div>\n<p id=empty class=empty hidden>No machine matches that.</p>\n";
  page +=
      "<footer>\n<p>Every line behind this page is signed by the machine that wrote it. A line that was edited "
      "fails its signature, and a line that was deleted leaves a gap in that machine's own count; either is named "
      "on its card above. This page says that the guard on each machine is alive and found what it found. It never "
      "says the estate is safe.</p>\n</footer>\n";
  page += "</main>\n";
  // Comes after the bar and the grid because it looks up its elements once, as it runs; placed
  // earlier it would find none of them.
  page += kCardScript;
  page += "</body></html>\n";
  return page;
}

// Works only from its arguments: the targets are listed in the order given, and now serves for the
// date at the top and for the JSON block. Whether a target needs attention is decided by
// fleetStatus alone, which both the totals and the rows use, so the verdict and the table agree.
std::string CopiesPage(const std::string& folder, const std::vector<fleetTarget>& targets, const platform::Time& now,
                       std::string_view tool) {
  // runs adds up every recorded check, but flagged adds only each target's last one: targets whose
  // last checks flagged 2 and 0 give 2, whatever earlier checks flagged.
  int64_t runs = 0, flagged = 0, attention = 0;
  bool named = false;
  for (const auto& t : targets) {
    runs += t.Checks;
    flagged += t.Last.N;
    if (fleetStatus(t) != "OK") ++attention;
    // One named target is enough to set this, which drops the section on naming from the page.
    named = named || !t.Name.empty();
  }
  const int64_t total = static_cast<int64_t>(targets.size());

  std::string page;
  page += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += "<meta name=\"robots\" content=\"noindex, nofollow\">\n";
  page += "<title>Keltwatch fleet</title>\n";
  // The shared sheet goes first, so that at equal weight the rules of kCopiesStyle win. That sheet
  // must also supply the colour and font variables used there, such as --ink-3 and --mono, as
  // kCopiesStyle defines none.
  page.append("<style>").append(report::reportStyle()).append(kCopiesStyle);
  page += "</style></head><body><div class=\"wrap\">\n";
  page += "<p class=\"doctype\">Keltwatch &middot; fleet report</p>\n";
  page += "<h1>Machines watched</h1>\n";
  page += "<dl class=\"facts\">\n";
  report::reportFact(page, "Folder", platform::utf8::ToValid(folder), true);
  report::reportFact(page, "Read", LocalDate(now, DateForm::kLongAtZone), false);
  report::reportFact(page, "Machines", std::to_string(total), false);
  report::reportFact(page, "Checks recorded", std::to_string(runs), false);
  report::reportFact(page, "Flagged at last check", std::to_string(flagged), false);
  report::reportFact(page, "Tool", tool, false);
  page += "</dl>\n";

  // Attention outranks flags, because a count from a machine that is not reporting properly says
  // little about the present. With 1 target of 5 not "OK" and 7 things flagged, the loud verdict
  // is shown and the 7 appears only among the facts and in the rows. The "hold" verdict needs all
  // targets "OK" and at least one flag.
  if (attention > 0) {
    report::reportVerdict(
        page, "loud", "Read this",
        fmt::format("{} of {} {} attention. This page says whether each machine kept checking, never whether it is "
                    "clean.",
                    attention, total, attention == 1 ? "machine needs" : "machines need"));
  } else if (flagged == 0) {
    report::reportVerdict(
        page, "quiet", "All reporting",
        "Every machine is checking in on its own schedule, and none flagged anything at its last check.");
  } else {
    report::reportVerdict(page, "hold", "All reporting",
                          fmt::format("Every machine is checking in on its own schedule. Between them they flagged "
                                      "{} {} at their last check. Open that machine's own report to see what.",
                                      flagged, plural(flagged, "thing", "things")));
  }

  page += fmt::format("<h2>Machines <span class=\"count\">{}</span></h2>\n", total);
  page += "<table>\n<thead><tr><th>machine</th><th>checks</th><th>every</th>";
  page += "<th>last seen</th><th>flagged</th><th>state</th></tr></thead>\n<tbody>\n";
  for (const auto& t : targets) {
    const fleetRun& last = t.Last;
    page += "<tr>\n<td class=\"who\"><span class=\"name\">";
    appendOutside(page, t.label());
    page += "</span>";
    // The tag gets its own line only under a given name, so the reader can match that name to its
    // entry in names.txt.
    if (!t.Name.empty()) {
      page += "<span class=\"tag\">";
      appendOutside(page, t.Tag);
      page += "</span>";
    }
    page += "</td>\n";
    // On a narrow screen kCopiesStyle prints data-h before the value as its label, so each number
    // and state cell carries one. A new column needs the attribute as well as a heading.
    page += fmt::format("<td class=\"num\" data-h=\"checks\">{}</td>\n", t.Checks);
    // A usual gap that is not positive means no interval is known, so the cell says so instead of
    // printing a span of zero.
    if (t.Usual.nanos > 0) {
      page += "<td class=\"num\" data-h=\"every\">" + escapeHTML(shortGap(t.Usual)) + "</td>\n";
    } else {
      page += "<td class=\"num dim\" data-h=\"every\">not enough runs</td>\n";
    }
    page += "<td class=\"num\" data-h=\"last seen\">" + escapeHTML(OwnDate(last.When, DateForm::kDayMonthTime)) +
            "</td>\n";
    // A zero is written out and dimmed, not left blank, so that it reads as a result.
    if (last.N > 0) {
      page += fmt::format("<td class=\"num warn\" data-h=\"flagged\">{}</td>\n", last.N);
    } else {
      page += "<td class=\"num dim\" data-h=\"flagged\">0</td>\n";
    }
    // The class from fleetClass colours the state through the .ok, .warn and .alarm rules of
    // kCopiesStyle; the word itself comes separately from fleetStatus.
    page += fmt::format("<td class=\"stat\" data-h=\"state\"><span class=\"{}\">", fleetClass(t));
    appendEscaped(page, fleetStatus(t));
    page += "</span>";
    for (const auto& n : fleetNotes(t)) {
      page += "<small>";
      appendEscaped(page, n);
      page += "</small>";
    }
    page += "</td>\n</tr>\n";
  }
  page += "</tbody>\n</table>\n";

  // Shown only when no target has a name. The sample uses the real tags, so the reader can copy
  // its lines into names.txt and change the second column.
  if (!named) {
    page += "<h2>Naming these</h2>\n";
    page +=
        "<p class=\"note\">Machines are named by a short hash of the folder each one watches, so nothing in this "
        "folder carries a path. To see real names here, put a <code>names.txt</code> in the folder with one line "
        "per machine:</p>\n";
    page += "<pre>";
    // At most three full sample lines, numbered from 1: the first tag is paired with
    // "build-agent-1". With fewer targets there are fewer lines, and with none the block stays
    // empty.
    for (size_t i = 0; i < targets.size() && i < 3; ++i) {
      appendOutside(page, targets[i].Tag);
      page += fmt::format("  build-agent-{}\n", i + 1);
    }
    // A fourth target shows its tag with dots to say that the list goes on: 5 targets give three
    // full lines and this one, while exactly 3 give no such line.
    if (targets.size() > 3) {
      appendOutside(page, targets[3].Tag);
      page += "  ...\n";
    }
    page += "</pre>\n";
    page +=
        "<p class=\"note\">The names are yours. kelt never writes that file and never derives a name from a "
        "path.</p>\n";
  }

  page += "<footer>\n";
  page +=
      "<p><strong>This page carries counts, never file names.</strong> Each machine writes one line per check into "
      "this folder, and a line holds how many things that check flagged and nothing about which. To see what a "
      "machine found, open the report on that machine.</p>\n";
  page +=
      "<p>The folder this page reads is a convenience unless the account that runs kelt cannot rewrite it. An "
      "append-only share is what makes this history evidence rather than a summary. Nothing here is a verdict about "
      "what the machines found. It is whether they kept checking, and what they said they found.</p>\n";
  page +=
      "<p>The machine-readable form of this page is in the <code>application/json</code> block in this file's "
      "source.</p>\n";
  page += "</footer>\n";
  // The block goes in without HTML escaping, since browsers do not decode entities inside a script
  // element and the JSON would be spoiled. It must therefore not contain a closing script tag.
  // When fleetJSONBlock gives nothing, the whole element is left out, so a program finds either a
  // full block or none.
  if (auto block = fleetJSONBlock(folder, now, targets, tool)) {
    page += "<script type=\"application/json\" id=\"kelt-fleet\">\n";
    page += *block;
    page += "\n</script>\n";
  }
  page += "</div></body></html>\n";
  return page;
}

}  // namespace fleet
