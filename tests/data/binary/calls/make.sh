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

# What ordinary builds write and the first counters missed. libc system()
# once and four times.
gcc -O1 -o "$out/system-1" "$s/system.c"
gcc -O1 -DMORE -o "$out/system-4" "$s/system.c"
# Imports whose address code also takes, called through 8-byte .plt.got
# entries: exec 3 and permission 1, then permission 4.
gcc -O1 -o "$out/pltgot-1" "$s/pltgot.c"
gcc -O1 -DMORE -o "$out/pltgot-2" "$s/pltgot.c"
# Tail calls to imports (Thumb b.w, AArch64 b) at -O2; i386 handles pushed
# from the stack at -O2 and -O0 and by clang; x86-64 linked at a fixed
# address (mov esi, imm32).
arm-linux-gnueabihf-gcc -O2 -mthumb -o "$out/tail-thumb" "$s/tail.c" -ldl
aarch64-linux-gnu-gcc -O2 -o "$out/tail-aarch64" "$s/tail.c" -ldl
i686-linux-gnu-gcc -O2 -o "$out/tail-i686" "$s/tail.c" -ldl
i686-linux-gnu-gcc -O0 -o "$out/tail-i686-O0" "$s/tail.c" -ldl
clang --target=i686-linux-gnu -O2 -o "$out/tail-i686-clang" "$s/tail.c" -ldl
gcc -O1 -fno-pie -no-pie -o "$out/tail-x86_64-nopie" "$s/tail.c" -ldl
# A library's calls of its own export and of a weak import.
gcc -O1 -shared -fPIC -o "$out/own.so" "$s/own.c"
# PE: ShellExecuteA called twice through the delay-load table (x86-64 and
# ARM64), and CreateProcessA twice through an ARM64 linker thunk.
printf 'LIBRARY shell32.dll\nEXPORTS\nShellExecuteA\n' >shell32.def
for m in x64 arm64; do
  t=$([ $m = x64 ] && echo x86_64 || echo aarch64)
  llvm-dlltool -m $([ $m = x64 ] && echo i386:x86-64 || echo arm64) -d shell32.def -l shell32-$m.lib
  clang --target=$t-pc-windows-msvc -O1 -c -o delay-$m.o "$s/delay.c"
  lld-link /machine:$m /entry:main /subsystem:console /nodefaultlib /delayload:shell32.dll \
    /out:"$out/delay-$m.exe" delay-$m.o shell32-$m.lib
done
printf 'LIBRARY kernel32.dll\nEXPORTS\nCreateProcessA\n' >k32.def
llvm-dlltool -m arm64 -d k32.def -l k32-arm64.lib
clang --target=aarch64-pc-windows-msvc -O1 -c -o thunk-arm64.o "$s/thunk.c"
lld-link /machine:arm64 /entry:main /subsystem:console /nodefaultlib /out:"$out/thunk-arm64.exe" \
  thunk-arm64.o k32-arm64.lib
