#!/usr/bin/python3
"""Checks a fleet page as a headless browser saw it.

fleetcheck.py PAGE DOM STDERR NETLOG [WORD...]

PAGE is the file as written, DOM what the browser's --dump-dom printed
after the page's own script ran, STDERR its log and NETLOG its network log.
Each problem found is printed on a line of its own and the exit code is 1:
a console message (a script error included), a request made for the page,
an element that loads or embeds something or an event-handler attribute in
the page or its DOM, a script that is not the page's own, a theme button
whose text the script did not set, a "kelt-fleet" block that does not parse
or differs between the file and the DOM, or a WORD that the DOM's text does
not show. The card page's controls (a search box, buttons, one inline
script) are what it is made of, so they are allowed here.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import pagecheck  # noqa: E402


class Scan(pagecheck.Scan):
    """A fleet page: its controls allowed, and the theme button's text kept."""

    def __init__(self, where):
        super().__init__(where, block="kelt-fleet", allowed={"input", "button"}, inline_scripts=True)
        self.theme = None

    def handle_starttag(self, tag, attrs):
        super().handle_starttag(tag, attrs)
        if tag == "button" and dict(attrs).get("id") == "theme":
            self.theme = ""

    def handle_data(self, data):
        tag, a = self._in[-1] if self._in else ("", {})
        if tag == "button" and a.get("id") == "theme":
            self.theme += data
        super().handle_data(data)


def main(argv):
    page, dom, stderr, netlog = argv[1:5]
    words = argv[5:]
    problems = pagecheck.browser_problems(stderr, netlog)
    file_scan, dom_scan = pagecheck.scan(page, "page", Scan), pagecheck.scan(dom, "dom", Scan)
    problems += file_scan.problems + dom_scan.problems
    if file_scan.theme is not None and not (dom_scan.theme or "").strip():
        problems.append("the theme button has no text, so the page's script did not run")
    # The card page (the one with a theme button) carries no data block;
    # the copies page carries one.
    problems += pagecheck.block_problems(file_scan, dom_scan, 0 if file_scan.theme is not None else 1)
    shown = pagecheck.squeeze("".join(dom_scan.text))
    for w in words:
        if pagecheck.squeeze(w) not in shown:
            problems.append("the page does not show " + w)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
