#!/bin/sh
set -e
make
install -d "$DESTDIR/usr/bin"
install -m 0755 tool "$DESTDIR/usr/bin/tool"
chmod +x "$DESTDIR/usr/bin/tool"
