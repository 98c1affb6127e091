#!/usr/bin/env python3
"""Makes one real package with the real tool of its kind, for the CLI tests.

    make_packages.py KIND FILE PATH=TEXT...

KIND is deb (dpkg-deb; a member DEBIAN/<script> is a maintainer script),
whl (a wheel: zipfile with its dist-info), jar (the jar tool, else zip),
cab (gcab, else lcab) or xar (bsdtar's xar writer, else xar). Members whose
path ends in .sh or .py, or that are maintainer scripts, are executable.
Exits 77 when the tool of the kind is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def tool(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    sys.exit(SKIP)


def tree(root, members):
    for path, text in members:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        run = path.endswith((".sh", ".py")) or path.startswith("DEBIAN/") and path != "DEBIAN/control"
        os.chmod(full, 0o755 if run else 0o644)


def deb(out, members, work):
    dpkg = tool("dpkg-deb")
    name = os.path.basename(out).split("_")[0].split(".")[0].lower()
    control = ("Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.com>\n"
               "Description: test package\n" % name)
    tree(work, [("DEBIAN/control", control)] + members)
    os.chmod(os.path.join(work, "DEBIAN"), 0o755)
    subprocess.run([dpkg, "--root-owner-group", "-Zxz", "--build", work, out], check=True, stdout=subprocess.DEVNULL)


def whl(out, members, _work):
    base = os.path.basename(out)
    dist = "-".join(base.split("-")[:2])
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for path, text in members:
            z.writestr(path, text)
        z.writestr(dist + ".dist-info/METADATA", "Metadata-Version: 2.1\nName: %s\nVersion: 1.0\n" % dist.split("-")[0])
        z.writestr(dist + ".dist-info/WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
        z.writestr(dist + ".dist-info/RECORD", "")


def jar(out, members, work):
    tree(work, members)
    j = shutil.which("jar")
    if j:
        subprocess.run([j, "cf", out, "-C", work, "."], check=True)
    else:
        subprocess.run([tool("zip"), "-qr", out, "."], cwd=work, check=True)


def cab(out, members, work):
    tree(work, members)
    names = [p for p, _ in members]
    g = shutil.which("gcab")
    if g:
        subprocess.run([g, "-c", out] + names, cwd=work, check=True)
    else:
        subprocess.run([tool("lcab"), "-r"] + names + [out], cwd=work, check=True, stdout=subprocess.DEVNULL)


def xar(out, members, work):
    tree(work, members)
    names = [p for p, _ in members]
    b = shutil.which("bsdtar")
    if b:
        subprocess.run([b, "--format", "xar", "-cf", out] + names, cwd=work, check=True)
    else:
        subprocess.run([tool("xar"), "-cf", out] + names, cwd=work, check=True)


def main():
    kind, out = sys.argv[1], os.path.abspath(sys.argv[2])
    members = []
    for arg in sys.argv[3:]:
        path, _, text = arg.partition("=")
        members.append((path, text))
    make = {"deb": deb, "whl": whl, "jar": jar, "cab": cab, "xar": xar}[kind]
    with tempfile.TemporaryDirectory() as work:
        tmp = out + ".making"
        make(tmp, members, work)
        os.replace(tmp, out)


if __name__ == "__main__":
    main()
