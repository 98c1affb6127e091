#!/usr/bin/env python3
"""Builds saved container images for the image reader's tests.

Usage: make_images.py OUTDIR
       make_images.py --one FILE ENTRYPOINT   (one tagged image, with a secret
                                                in its environment)
       make_images.py --hostile OUTDIR        (the large hostile images: 50,000
                                                layers; 5,600 whiteouts over
                                                100,000 files)

Every file is made the way image tools lay them out: the docker-archive
form (manifest.json, a config blob, one tar per layer) and the OCI image
layout (oci-layout, index.json, blobs/sha256/...), plain or gzip-compressed.
Layers carry what builders write: whiteouts (.wh.NAME), opaque folders
(.wh..wh..opq), links, FIFOs and devices, and the 1024 zero bytes of an
empty layer. Only the Python standard library is used; the zstd layer
needs the zstd program and is skipped without it.
"""
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile

ONE = sys.argv[1] == "--one"
HOSTILE = sys.argv[1] == "--hostile"
OUT = os.path.dirname(sys.argv[2]) if ONE else sys.argv[2] if HOSTILE else sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def sha(b):
    return hashlib.sha256(b).hexdigest()


def member(name, kind="file", data=b"", mode=0o644, link=""):
    return (name, kind, data, mode, link)


def tar_bytes(members, fmt=tarfile.USTAR_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, kind, data, mode, link in members:
            ti = tarfile.TarInfo(name)
            ti.mode = mode
            ti.mtime = 1700000000
            if kind == "file":
                ti.size = len(data)
                t.addfile(ti, io.BytesIO(data))
                continue
            ti.type = {
                "dir": tarfile.DIRTYPE,
                "symlink": tarfile.SYMTYPE,
                "hardlink": tarfile.LNKTYPE,
                "fifo": tarfile.FIFOTYPE,
                "chardev": tarfile.CHRTYPE,
            }[kind]
            ti.linkname = link
            t.addfile(ti)
    return buf.getvalue()


def config(entrypoint=None, cmd=None, env=None, user="", workdir="", ports=None, volumes=None):
    c = {"architecture": "amd64", "os": "linux", "config": {}}
    cc = c["config"]
    if entrypoint is not None:
        cc["Entrypoint"] = entrypoint
    if cmd is not None:
        cc["Cmd"] = cmd
    if env is not None:
        cc["Env"] = env
    if user:
        cc["User"] = user
    if workdir:
        cc["WorkingDir"] = workdir
    if ports:
        cc["ExposedPorts"] = {p: {} for p in ports}
    if volumes:
        cc["Volumes"] = {v: {} for v in volumes}
    return json.dumps(c).encode()


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def docker_archive(images, before=(), after=(), manifest=None):
    """images: list of (repotags, config bytes, [layer tar bytes])."""
    members, entries, seen = list(before), [], set()
    for tags, cfg, layers in images:
        cname = sha(cfg) + ".json"
        if cname not in seen:
            members.append(member(cname, data=cfg))
            seen.add(cname)
        names = []
        for layer in layers:
            lname = sha(layer) + "/layer.tar"
            if lname not in seen:
                members.append(member(sha(layer) + "/", "dir", mode=0o755))
                members.append(member(lname, data=layer))
                seen.add(lname)
            names.append(lname)
        entries.append({"Config": cname, "RepoTags": tags, "Layers": names})
    body = manifest if manifest is not None else json.dumps(entries).encode()
    members.append(member("manifest.json", data=body))
    members.extend(after)
    return tar_bytes(members)


def oci_layout(images, gzip_layers=False, extra_index=None, top_media="application/vnd.oci.image.manifest.v1+json"):
    """images: list of (ref name or None, config bytes, [layer tar bytes])."""
    blobs, descs = {}, []

    def blob(b):
        blobs[sha(b)] = b
        return {"digest": "sha256:" + sha(b), "size": len(b)}

    for ref, cfg, layers in images:
        ld = []
        for layer in layers:
            data = gzip.compress(layer, mtime=0) if gzip_layers else layer
            d = blob(data)
            d["mediaType"] = "application/vnd.oci.image.layer.v1.tar" + ("+gzip" if gzip_layers else "")
            ld.append(d)
        cd = blob(cfg)
        cd["mediaType"] = "application/vnd.oci.image.config.v1+json"
        man = json.dumps({"schemaVersion": 2, "config": cd, "layers": ld}).encode()
        md = blob(man)
        md["mediaType"] = top_media
        if ref:
            md["annotations"] = {"org.opencontainers.image.ref.name": ref}
        descs.append(md)
    index = {"schemaVersion": 2, "manifests": descs}
    if extra_index:
        index["manifests"] = extra_index(descs, blob)
    members = [member("oci-layout", data=b'{"imageLayoutVersion":"1.0.0"}'),
               member("index.json", data=json.dumps(index).encode()), member("blobs/", "dir", mode=0o755),
               member("blobs/sha256/", "dir", mode=0o755)]
    for h in sorted(blobs):
        members.append(member("blobs/sha256/" + h, data=blobs[h]))
    return tar_bytes(members)


if ONE:
    app = tar_bytes([member("app/server.sh", data=b"#!/bin/sh\nexec sleep 1\n", mode=0o755)])
    cfg = config(entrypoint=[sys.argv[3]], env=["TOKEN=hunter2-s3cret"], ports=["8080/tcp"])
    with open(sys.argv[2], "wb") as f:
        f.write(docker_archive([(["registry.example:5000/team/app:1.0"], cfg, [app])]))
    sys.exit(0)

# The large hostile images, written block by block (tarfile would take
# minutes over 150,000 members).
def raw_header(name, size=0, typeflag=b"0"):
    h = bytearray(512)
    h[0:len(name)] = name.encode()
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"%011o\0" % 1700000000
    h[148:156] = b" " * 8
    h[156:157] = typeflag
    h[257:263] = b"ustar\0"
    h[263:265] = b"00"
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def raw_member(name, data=b""):
    return raw_header(name, len(data)) + data + b"\0" * (-len(data) % 512)


def raw_archive(cfg, layers):
    """A docker archive with manifest.json first, so that it is found
    however many layers follow; layers are (name, tar bytes)."""
    man = json.dumps([{"Config": "config.json", "RepoTags": None, "Layers": [n for n, _ in layers]}]).encode()
    out = [raw_member("manifest.json", man), raw_member("config.json", cfg)]
    out.extend(raw_member(n, data) for n, data in layers)
    out.append(b"\0" * 1024)
    return b"".join(out)


if HOSTILE:
    cfg = config(entrypoint=["/bin/sh"])
    # 50,000 layers of one block each: a header and no end-of-archive.
    many = raw_archive(cfg, [("L%05d.tar" % i, raw_header("f/%05d" % i)) for i in range(50000)])
    write("many-layers.tar", many)
    write("many-layers.tar.gz", gzip.compress(many, compresslevel=1, mtime=0))
    # 100,000 files in 1,000 folders; the layer above removes folders
    # d000-d499 whole, ten files of each of d500-d999, and clears
    # d900-d999 with an opaque marker while adding one file to each.
    files = b"".join(raw_header("d%03d/f%03d" % (d, f)) for d in range(1000) for f in range(100)) + b"\0" * 1024
    outs = [raw_header(".wh.d%03d" % d) for d in range(500)]
    outs += [raw_header("d%03d/.wh.f%03d" % (d, f)) for d in range(500, 1000) for f in range(10)]
    outs += [raw_header("d%03d/.wh..wh..opq" % d) + raw_header("d%03d/new" % d) for d in range(900, 1000)]
    write("whiteouts.tar", raw_archive(cfg, [("lower.tar", files), ("upper.tar", b"".join(outs) + b"\0" * 1024)]))
    sys.exit(0)

# The layers of the folding case: the lower one holds what the upper one
# removes, hides or replaces.
lower = tar_bytes([
    member("bin/", "dir", mode=0o755),
    member("bin/run", data=b"#!/bin/sh\necho run\n", mode=0o755),
    member("bin/suid", data=b"\x7fELF-ish", mode=0o4755),
    member("etc/", "dir", mode=0o755),
    member("etc/a", data=b"lower a\n"),
    member("etc/b", data=b"lower b\n"),
    member("foo/x", data=b"x\n"),
    member("foo/sub/y", data=b"y\n"),
    member("foobar", data=b"kept: only foo/ goes\n"),
    member("keep", data=b"keep\n"),
    member("pipe", data=b"becomes a FIFO\n"),
    member("tty", data=b"becomes a device\n"),
    member("link", "symlink", link="keep"),
])
upper = tar_bytes([
    member(".wh..wh..opq", data=b""),
    member(".wh.foo", data=b""),
    member("etc/", "dir", mode=0o755),
    member("etc/.wh..wh..opq", data=b""),
    member("etc/b", data=b"upper b\n"),
    member("keep/", "dir", mode=0o755),
    member("pipe", "fifo"),
    member("tty", "chardev"),
    member("hard", "hardlink", link="keep"),
    member("link", "symlink", link="etc/b"),
])
base_cfg = config(entrypoint=["/bin/sh"], cmd=["-c", "run"], workdir="/app", env=["PATH=/usr/bin"])
write("fold.tar", docker_archive([(["localhost:5000/app:1.0"], base_cfg, [lower, upper])]))
write("fold-oci.tar", oci_layout([("app", base_cfg, [lower, upper])]))
write("fold-oci.tar.gz", gzip.compress(oci_layout([("app", base_cfg, [lower, upper])], gzip_layers=True), mtime=0))

small = tar_bytes([member("hello", data=b"hello\n")])
other = tar_bytes([member("other", data=b"other\n")])
write("untagged.tar", docker_archive([(None, base_cfg, [small])]))
write("two.tar", docker_archive([(None, base_cfg, [small]), ([], base_cfg, [other])]))
write("same-repo.tar", docker_archive([(["app:1"], base_cfg, [small]), (["app:2"], base_cfg, [other])]))
# One tar of two images of one repository, before and after: app:1's
# entrypoint changes, app:2's only in the second pair.
for folder, one, two in (("apps-old", "/bin/sh", "/x"), ("apps-new", "/bin/bash", "/x"), ("apps-both", "/bin/bash", "/y")):
    os.makedirs(os.path.join(OUT, folder), exist_ok=True)
    write(folder + "/apps.tar", docker_archive([(["app:1"], config(entrypoint=[one]), [small]),
                                                (["app:2"], config(entrypoint=[two]), [other])]))
write("digest-ref.tar", docker_archive([(["reg.io:443/ns/app@sha256:" + "a" * 64], base_cfg, [small])]))

# manifest.json past the first 2000 members is not looked for.
filler = [member("f%04d" % i, data=b"") for i in range(2000)]
write("late.tar", docker_archive([(None, base_cfg, [small])], before=filler))
# An empty list, and a list whose only element names no layer.
write("empty-manifest.tar", docker_archive([(None, base_cfg, [small])], manifest=b"[]"))
write("no-layer.tar", docker_archive([(None, base_cfg, [small])], manifest=b"[{}]"))
# An empty manifest.json falls through to the OCI index beside it.
oci_plus = tarfile.open(fileobj=io.BytesIO(oci_layout([("app", base_cfg, [small])])))
members = [member(ti.name, "dir" if ti.isdir() else "file", oci_plus.extractfile(ti).read() if ti.isfile() else b"",
                  ti.mode) for ti in oci_plus.getmembers()]
members.append(member("manifest.json", data=b"[]"))
write("empty-manifest-oci.tar", tar_bytes(members))

# An index of 70 images: only 64 descriptors are taken.
write("oci70.tar", oci_layout([("img%02d" % i, config(workdir="/w%d" % i), [small]) for i in range(70)]))


# A nested index, and a descriptor whose digest is a path.
def nested(descs, blob):
    inner = json.dumps({"schemaVersion": 2, "manifests": descs}).encode()
    d = blob(inner)
    d["mediaType"] = "application/vnd.oci.image.index.v1+json"
    return [{"mediaType": "application/vnd.oci.image.manifest.v1+json", "digest": "sha256:../../etc/passwd"}, d]


write("nested.tar", oci_layout([("app", base_cfg, [small])], extra_index=nested))
write("oci-no-layers.tar", oci_layout([("app", base_cfg, [])]))
# 64 descriptors of blobs that are not there, before the real manifest:
# the walk of the index ends before it is reached.
write("oci-bogus-first.tar", oci_layout([("app", base_cfg, [small])], extra_index=lambda descs, blob: [
    {"mediaType": "application/vnd.oci.image.manifest.v1+json", "digest": "sha256:%064x" % i} for i in range(64)] + descs))

# Cut short inside the member after the last layer: the image is whole.
whole = docker_archive([(None, base_cfg, [small])], after=[member("repositories", data=b"{" + b" " * 4000 + b"}")])
write("cut.tar", whole[: whole.index(b"{" + b" " * 4000) + 100])

# A config of the wrong shape: no pseudo-files, the layers still fold.
write("bad-config.tar", docker_archive([(None, json.dumps({"config": {"Cmd": "run"}}).encode(), [small])]))
# A number where a port wants an object.
write("bad-ports.tar", docker_archive([(None, json.dumps({"config": {"ExposedPorts": {"80/tcp": 1}}}).encode(),
                                        [small])]))

# The empty layer builders write, in the gzip form.
write("zeros-oci.tar.gz", gzip.compress(oci_layout([("app", base_cfg, [b"\0" * 1024, small])]), mtime=0))

# Recognition of the gzip form.
text_first = [member("README", data=b"a" * 5000)]
write("text-first.tar.gz", gzip.compress(docker_archive([(None, base_cfg, [small])], before=text_first), mtime=0))
write("blobs-first.tar.gz", gzip.compress(oci_layout([("app", base_cfg, [small])]), mtime=0))

# A secret in the environment.
secret_cfg = config(entrypoint=["/entry.sh"], env=["DB_PASSWORD=hunter2-s3cret", "EMPTY=", "BARE"],
                    ports=["8080/tcp"], volumes=["/data"])
write("secret.tar", docker_archive([(["app:1"], secret_cfg, [small])]))

# Hostile names inside a layer: parent steps, absolute and empty names.
hostile = tar_bytes([member("../../escape", data=b"e\n"), member("/abs/file", data=b"a\n"),
                     member("./", "dir"), member("a/../../b", data=b"b\n"), member(".wh.", data=b"")],
                    fmt=tarfile.GNU_FORMAT)
write("hostile.tar", docker_archive([(None, base_cfg, [hostile])]))

# One layer named 5000 times over.
write("repeat.tar", docker_archive([(None, base_cfg, [small] * 5000)]))

# A zstd-compressed layer, which neither form reads.
if shutil.which("zstd"):
    z = subprocess.run(["zstd", "-q", "-c"], input=small, stdout=subprocess.PIPE, check=True).stdout
    write("zstd-layer.tar", docker_archive([(None, base_cfg, [z])]))
    write("zstd-layer.tar.gz", gzip.compress(docker_archive([(None, base_cfg, [z])]), mtime=0))
