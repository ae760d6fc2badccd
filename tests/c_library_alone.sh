#!/bin/sh
# Passes when the pcmlist binary loads the C library alone: no C++ runtime, libgcc_s or libm,
# which would cost every short run their loading. The binary is PCMLIST_EXE when set (another
# build, or the installed one), else the one given. Its own NEEDED entries are read, not ldd's
# list, which would count a library preloaded into every process (LD_PRELOAD, libfaketime).
exe=${PCMLIST_EXE:-$1}
if [ "$(head -c 4 "$exe" | od -An -c | tr -d ' ')" != '177ELF' ]; then
    echo "$exe is not an ELF binary (a Windows build is linked statically): nothing to check"
    exit 77
fi
needed=$(readelf -d "$exe") || { echo "readelf cannot read $exe (binutils)"; exit 1; }
needed=$(echo "$needed" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
echo "$exe needs: $needed"
[ -n "$needed" ] || { echo "no NEEDED entries: not a dynamically linked binary"; exit 1; }
others=$(echo "$needed" | grep -vx 'libc\.so\.[0-9.]*')
[ -z "$others" ] || { echo "loads more than the C library:"; echo "$others"; exit 1; }
