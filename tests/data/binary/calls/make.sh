#!/bin/sh
# Makes the call-site fixtures in this folder from the sources in src/: the
# same calls built for each machine and format, so that their call counts
# and looked-up names can be checked against each toolchain's own objdump.
# The outputs are committed; run this again after changing a source. Needs
# the cross toolchains, MinGW, clang, lld and llvm that scripts/setup
# installs for tests. Symbols are kept: the oracles name stubs by them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
s=$here/src
out=$here
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# ELF: three execv calls and dlsym(h, "ptrace") on each machine.
gcc -O1 -o "$out/calls-x86_64" "$s/calls.c" -ldl
i686-linux-gnu-gcc -O1 -o "$out/calls-i686" "$s/calls.c" -ldl
aarch64-linux-gnu-gcc -O1 -o "$out/calls-aarch64" "$s/calls.c" -ldl
arm-linux-gnueabihf-gcc -O1 -mthumb -o "$out/calls-thumb" "$s/calls.c" -ldl
arm-linux-gnueabihf-gcc -O1 -marm -o "$out/calls-arm" "$s/calls.c" -ldl
mips-linux-gnu-gcc -O1 -o "$out/calls-mips" "$s/calls.c" -ldl

# One download call, then the same program with four, against a stand-in
# libcurl.
gcc -shared -fPIC -o libcurl.so "$s/curlstub.c"
gcc -O1 -s -o "$out/download-1" "$s/download.c" -L. -lcurl
gcc -O1 -s -DMORE -o "$out/download-4" "$s/download.c" -L. -lcurl

# PE: three CreateProcessA, URLDownloadToFileA through a local thunk and
# GetProcAddress(k, "WriteProcessMemory"), for x86-64, i686 and ARM64.
x86_64-w64-mingw32-gcc -O1 -o "$out/win-x86_64.exe" "$s/win.c" -lurlmon
i686-w64-mingw32-gcc -O1 -o "$out/win-i686.exe" "$s/win.c" -lurlmon
printf 'LIBRARY kernel32.dll\nEXPORTS\nCreateProcessA\nLoadLibraryA\nGetProcAddress\n' >kernel32.def
printf 'LIBRARY urlmon.dll\nEXPORTS\nURLDownloadToFileA\n' >urlmon.def
llvm-dlltool -m arm64 -d kernel32.def -l kernel32.lib
llvm-dlltool -m arm64 -d urlmon.def -l urlmon.lib
clang --target=aarch64-pc-windows-msvc -O1 -c -o win-arm64.o "$s/win.c"
lld-link /machine:arm64 /entry:main /subsystem:console /nodefaultlib /out:"$out/win-arm64.exe" \
  win-arm64.o kernel32.lib urlmon.lib

# Mach-O: execve three times (x86-64) or five times (arm64) and
# dlsym(0, "CreateRemoteThread"), linked against a stub library; the two
# joined into one fat file.
for a in x86_64 arm64; do
  clang -O1 -target "$a-apple-macos11" -c -o "stub-$a.o" "$s/machostub.c"
  ld64.lld-14 -arch "$a" -platform_version macos 11.0 11.0 -dylib \
    -install_name /usr/lib/libSystem.B.dylib -o "libstub-$a.dylib" "stub-$a.o"
  clang -O1 -target "$a-apple-macos11" -c -o "macho-$a.o" "$s/macho.c"
  ld64.lld-14 -arch "$a" -platform_version macos 11.0 11.0 -o "$out/macho-$a" "macho-$a.o" "libstub-$a.dylib"
done
llvm-lipo-14 -create -output "$out/macho-fat" "$out/macho-x86_64" "$out/macho-arm64"
