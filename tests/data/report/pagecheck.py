#!/usr/bin/python3
"""Checks a report page as a headless browser saw it.

pagecheck.py PAGE DOM STDERR NETLOG PDFTEXT [WORD...]

PAGE is the file as written, DOM what the browser's --dump-dom printed,
STDERR its log, NETLOG its network log and PDFTEXT the text of the page
printed to PDF. Each problem found is printed on a line of its own and the
exit code is 1: a console message, a request made for the page, anything
in the page or its DOM that loads or runs something, a data block that does
not parse or differs between the file and the DOM, or a WORD that the DOM's
text or the printed text does not show.
"""

import json
import re
import sys
from html.parser import HTMLParser

# Elements that fetch, embed, navigate or run something.
LOADERS = {
    "iframe", "frame", "frameset", "img", "image", "object", "embed", "link", "base",
    "form", "video", "audio", "source", "track", "picture", "applet", "portal",
    "input", "button", "a", "area", "use", "svg", "math", "template", "noscript",
}
LOADING_ATTRS = {
    "src", "srcset", "href", "xlink:href", "action", "formaction", "poster", "data",
    "background", "codebase", "ping", "manifest", "lowsrc", "dynsrc",
}
# Elements that have no end tag.
VOID = {"input", "br", "hr", "meta", "img", "link", "wbr", "area", "base", "col", "embed", "source", "track"}
STYLE_LOADS = re.compile(r"url\s*\(|@import|expression\s*\(", re.I)


class Scan(HTMLParser):
    """Reads one page: its problems, its text and its data blocks.

    block is the id of the data block; allowed names elements the page may
    hold after all (its own controls), and inline_scripts lets scripts of
    the page's own (no src) run.
    """

    def __init__(self, where, block="kelt-report", allowed=frozenset(), inline_scripts=False):
        super().__init__(convert_charrefs=True)
        self.where = where
        self.block = block
        self.loaders = LOADERS - set(allowed)
        self.inline_scripts = inline_scripts
        self.problems = []
        self.text = []
        self.blocks = []
        self._in = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in self.loaders:
            self.problems.append(f"{self.where}: a <{tag}> element")
        if tag == "script" and (a.get("type") or "").lower() != "application/json" and not self.inline_scripts:
            self.problems.append(f"{self.where}: a script that runs")
        if tag == "meta" and "http-equiv" in a:
            self.problems.append(f"{self.where}: a meta http-equiv {a['http-equiv']}")
        for name, value in attrs:
            n = name.lower()
            if n.startswith("on"):
                self.problems.append(f"{self.where}: an {n} attribute on <{tag}>")
            if n in LOADING_ATTRS:
                self.problems.append(f"{self.where}: a {n} attribute on <{tag}>")
            if n == "style" and value and STYLE_LOADS.search(value):
                self.problems.append(f"{self.where}: a style attribute that loads")
        if tag in VOID:
            return
        self._in.append((tag, a))

    def handle_endtag(self, tag):
        while self._in:
            t, _ = self._in.pop()
            if t == tag:
                break

    def handle_data(self, data):
        tag, a = self._in[-1] if self._in else ("", {})
        if tag == "style":
            if STYLE_LOADS.search(data):
                self.problems.append(f"{self.where}: a style sheet that loads (url( or @import)")
            return
        if tag == "script":
            if a.get("id") == self.block:
                self.blocks.append(data)
            return
        self.text.append(data)


def scan(path, where, make=Scan):
    with open(path, encoding="utf-8", errors="replace") as f:
        s = make(where)
        s.feed(f.read())
        s.close()
    return s


def squeeze(s):
    return re.sub(r"\s+", "", s)


def netlog_requests(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    try:
        log = json.loads(raw)
    except ValueError:
        # A log the browser did not get to close.
        log = json.loads(raw.rstrip().rstrip(",") + "]}")
    names = {v: k for k, v in log["constants"]["logEventTypes"].items()}
    out = []
    for e in log.get("events", []):
        if names.get(e.get("type")) != "URL_REQUEST_START_JOB":
            continue
        p = e.get("params", {})
        keyed = " ".join(str(p.get(k, "")) for k in ("network_isolation_key", "site_for_cookies", "initiator"))
        if "file://" in keyed:
            out.append(p.get("url", "?"))
    return out


def browser_problems(stderr, netlog):
    """What the browser's log and network log say went wrong."""
    problems = []
    with open(stderr, encoding="utf-8", errors="replace") as f:
        for line in f:
            if ":CONSOLE" in line:
                problems.append("console: " + line.strip())
    for url in netlog_requests(netlog):
        problems.append("request for the page: " + url)
    return problems


def block_problems(file_scan, dom_scan, want):
    """The page must carry want data blocks, each read the same by the browser."""
    if len(file_scan.blocks) != want or len(dom_scan.blocks) != want:
        return [f"data blocks: {len(file_scan.blocks)} in the page, {len(dom_scan.blocks)} in the dom"]
    problems = []
    for a, b in zip(file_scan.blocks, dom_scan.blocks):
        try:
            if json.loads(a) != json.loads(b):
                problems.append("the data block the browser read differs from the file's")
        except ValueError as e:
            problems.append(f"the data block does not parse: {e}")
    return problems


def main(argv):
    page, dom, stderr, netlog, pdftext = argv[1:6]
    words = argv[6:]
    problems = browser_problems(stderr, netlog)
    file_scan, dom_scan = scan(page, "page"), scan(dom, "dom")
    problems += file_scan.problems + dom_scan.problems
    problems += block_problems(file_scan, dom_scan, 1)
    with open(pdftext, encoding="utf-8", errors="replace") as f:
        printed = squeeze(f.read())
    shown = squeeze("".join(dom_scan.text))
    for w in words:
        if squeeze(w) not in shown:
            problems.append("the page does not show " + w)
        if squeeze(w) not in printed:
            problems.append("the printed page does not show " + w)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
