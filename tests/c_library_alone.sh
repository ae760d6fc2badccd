#!/bin/sh
# Passes when the pcmlist binary given loads the C library alone (and the loader): no C++
# runtime, libgcc_s or libm, which would cost every short run their loading.
libraries=$(ldd "$1") || exit 1
echo "$libraries"
others=$(echo "$libraries" | grep -v -e 'linux-vdso' -e 'libc\.so' -e 'ld-linux')
[ -z "$others" ] || { echo "loads more than the C library:"; echo "$others"; exit 1; }
