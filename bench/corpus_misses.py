#!/usr/bin/env python3
"""Groups the packages a detection run missed by what their code does.

Reads the PKG lines of `detect_quality --packages` on standard input and the
package files under the corpus folder given as the argument; for each package
with no loud power (or, with --act, with no power but url) it reads the text
members of its archives with tarfile and zipfile (nothing is unpacked to disk,
imported or run) and tags the package with every class below whose pattern
its text matches. Prints the count per class, a few package names for each,
and the packages no class explains.

    detect_quality --packages TREE | corpus_misses.py [--act] [--split tune|check] TREE

The packages are split in two halves by the first hex digit of the SHA-256
of their names: the tune half is the one to read misses from, the check half
is reported untouched (run it without --split tune only to count).
"""
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile

# What a package's code does, in rough order of how plainly it says so. A
# package may fall into several classes.
CLASSES = [
    ("exec-of-decoded", rb"(?:exec|eval)\s*\(\s*(?:[\w.]+\.)?(?:b64decode|b32decode|b16decode|decompress|loads|decrypt|unhexlify|fromhex|bytes\.fromhex)|marshal\.loads|Fernet\(|gAAAAA"),
    ("exec-of-computed", rb"(?:exec|eval)\s*\((?!\s*['\"(])|getattr\(\s*__builtins__|__import__\(\s*(?!['\"])|lambda\s+\w+\s*:.*chr\("),
    ("powershell", rb"(?i)powershell|pwsh|-encodedcommand"),
    ("subprocess/os.system", rb"subprocess\.|os\.system|os\.popen|Popen\("),
    ("download-and-run", rb"(?i)urlretrieve|\.exe['\"]|\.content\)|wb['\"]\).*write|startfile|chmod"),
    ("http-send", rb"requests\.(?:get|post|put)|urlopen|urllib\.request|http\.client|httpx|aiohttp|socket\.socket|\.connect\(\("),
    ("discord/telegram", rb"(?i)discord(?:app)?\.com/api/webhooks|api\.telegram\.org|webhook"),
    ("host/user identity", rb"gethostname|getuser|getlogin|platform\.node|platform\.uname|os\.environ|uname|whoami|ipify|ifconfig\.me"),
    ("browser/token stealing", rb"(?i)Login Data|Local State|leveldb|cookies|passwords|tokens?\b"),
    ("wallet", rb"(?i)wallet|exodus|metamask|electrum|seed phrase|mnemonic"),
    ("install hook", rb"cmdclass|class\s+\w+\((?:install|develop|egg_info)\)"),
    ("dns/exfil by name", rb"(?i)dnslog|burpcollaborator|interact\.sh|oast\.|pipedream|requestbin|\.ngrok"),
    ("compiled payload", rb"\.so['\"]|\.pyd['\"]|\.dll['\"]|ctypes|cdll"),
]

PKG_LINE = re.compile(r"^PKG\s+(.*?) (loud=\d act=\d .*)$")

TEXT_EXT = (".py", ".pyw", ".pyx", ".sh", ".ps1", ".bat", ".cmd", ".js", ".txt", ".cfg", ".toml", ".json", ".in", ".pth", ".vbs")


def split_of(name):
    return "tune" if hashlib.sha256(name.encode()).hexdigest()[0] < "8" else "check"


def texts(path):
    """Yields (member name, bytes) for the text members of one package file."""
    try:
        if zipfile.is_zipfile(path):
            with zipfile.ZipFile(path) as z:
                for i in z.infolist():
                    if i.filename.lower().endswith(TEXT_EXT) and i.file_size < 4 << 20:
                        yield i.filename, z.read(i)
            return
        with tarfile.open(path) as t:
            for m in t.getmembers():
                if m.isfile() and m.name.lower().endswith(TEXT_EXT) and m.size < 4 << 20:
                    f = t.extractfile(m)
                    if f:
                        yield m.name, f.read()
    except Exception:
        return


def main():
    args = sys.argv[1:]
    act = "--act" in args
    split = None
    if "--split" in args:
        split = args[args.index("--split") + 1]
        args = [a for a in args if a not in ("--split", split)]
    args = [a for a in args if a != "--act"]
    root = args[0]
    missed = []
    # tune: the half whose misses are read to write markers and rules;
    # check: the other half, measured only, never read for misses.
    figures = {"tune": [0, 0, 0], "check": [0, 0, 0]}
    for line in sys.stdin:
        if not line.startswith("PKG "):
            continue
        m = PKG_LINE.match(line.rstrip("\n"))
        if not m:
            continue
        name = m.group(1)
        fields = dict(p.split("=", 1) for p in m.group(2).split())
        f = figures[split_of(name)]
        f[0] += 1
        f[1] += fields["loud"] == "1"
        f[2] += fields["act"] == "1"
        if split and split_of(name) != split:
            continue
        if fields["act" if act else "loud"] == "0":
            missed.append((name, fields.get("powers", "-")))
    byClass = {c: [] for c, _ in CLASSES}
    unexplained = []
    for name, powers in missed:
        blob = b""
        folder = os.path.join(root, name)
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            for member, data in texts(os.path.join(folder, f)):
                blob += data + b"\n"
        hit = False
        for c, pat in CLASSES:
            if re.search(pat, blob):
                byClass[c].append(f"{name}({powers})")
                hit = True
        if not hit:
            unexplained.append(f"{name}({powers}, {len(blob)} bytes of text)")
    for part, (n, loud, anyp) in figures.items():
        if n:
            print(f"{part:5} half: {n} packages; a loud power in {loud / n:.3f}, any power but url in {anyp / n:.3f}")
    what = "any power but url" if act else "a loud power"
    print(f"missed ({what}): {len(missed)} packages")
    for c, names in sorted(byClass.items(), key=lambda kv: -len(kv[1])):
        if names:
            print(f"  {c:24} {len(names):5}  e.g. {' '.join(names[:6])}")
    print(f"  {'(no class)':24} {len(unexplained):5}  e.g. {' '.join(unexplained[:6])}")


if __name__ == "__main__":
    main()
