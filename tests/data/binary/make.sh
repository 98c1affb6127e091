#!/bin/sh
# Makes the compiled fixtures in this folder from the sources in src/. Run
# it again after changing a source; the outputs are committed so that the
# tests need no compiler. Needs the toolchains scripts/setup installs for
# tests (cross gcc, MinGW, clang with lld, llvm, javac, mcs).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
s=$here/src
out=$here
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# ELF: the same small program for each machine, stripped.
gcc -Os -s -o "$out/hello-x86_64" "$s/hello.c"
i686-linux-gnu-gcc -Os -s -o "$out/hello-i686" "$s/hello.c"
aarch64-linux-gnu-gcc -Os -s -Wl,-z,max-page-size=4096 -o "$out/hello-aarch64" "$s/hello.c"
arm-linux-gnueabihf-gcc -Os -s -o "$out/hello-armhf" "$s/hello.c"
mips-linux-gnu-gcc -Os -s -o "$out/hello-mips" "$s/hello.c"
# A program with debug sections, and its twins with those compressed.
gcc -O0 -g -o "$out/debug" "$s/hello.c"
objcopy --compress-debug-sections=zlib "$out/debug" "$out/debug-zlib"
objcopy --compress-debug-sections=zlib-gnu "$out/debug" "$out/debug-zlib-gnu"
objcopy --compress-debug-sections=zstd "$out/debug" "$out/debug-zstd"
# Imports carrying powers, against a stand-in libcurl.
gcc -shared -fPIC -o libcurl.so "$s/curlstub.c"
gcc -Os -s -o "$out/powers" "$s/powers.c" -L. -lcurl
# A static program without a dynamic symbol table.
gcc -Os -s -static -nostdlib -o "$out/static" "$s/start.c"

# PE: MinGW's hello world and a program with powerful imports.
x86_64-w64-mingw32-gcc -Os -s -o "$out/hello.exe" "$s/hello.c"
x86_64-w64-mingw32-gcc -Os -s -o "$out/win.exe" "$s/win.c" -lurlmon -ladvapi32 -lbcrypt

# Mach-O: objects for x86-64 and arm64, and both in one fat file.
clang -O1 -target x86_64-apple-macos11 -c -o "$out/macho-x86_64.o" "$s/macho.c"
clang -O1 -target arm64-apple-macos11 -c -o macho-arm64.o "$s/macho.c"
llvm-lipo-14 -create -output "$out/macho-fat.o" "$out/macho-x86_64.o" macho-arm64.o

# Java classes.
javac -d . "$s/Hello.java" "$s/Fetch.java" "$s/Exec.java" "$s/Decode.java" "$s/Keys.java"
cp Hello.class Fetch.class Exec.class Decode.class Keys.class "$out/"

# .NET assemblies.
mcs -out:"$out/Hello.dll" -target:library "$s/Hello.cs"
mcs -out:"$out/Web.dll" -target:library -r:System.dll "$s/Web.cs"
mcs -out:"$out/Native.dll" -target:library "$s/Native.cs"

# WebAssembly modules.
clang --target=wasm32 -O1 -nostdlib -Wl,--no-entry -Wl,--export-all -Wl,--allow-undefined \
  -o "$out/fetch.wasm" "$s/fetch_wasm.c"
clang --target=wasm32 -O1 -nostdlib -Wl,--no-entry -Wl,--export-all \
  -o "$out/hello.wasm" "$s/hello_wasm.c"
