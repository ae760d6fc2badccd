#!/usr/bin/env bash
# Fuzzes the real pcmlist command with AFL++: an instrumented build with AddressSanitizer and
# UndefinedBehaviorSanitizer reads each generated file as its input and writes a real output
# file. The seeds are every WAVE file the test suite writes, plus the kept corpus.
#   fuzz/run.sh [seconds] [findings-folder]      (default: 600 s, fuzz/out)
#   PCMLIST_SIMD=OFF fuzz/run.sh ...             (the plain line kernel alone)
# Ends non-zero if any crash or hang was found; prints the fuzzer's figures either way.
set -euo pipefail
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
findings=${2:-$root/fuzz/out}
cd "$root"

for tool in afl-fuzz afl-clang-fast++; do
    command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (Debian package afl++)"; exit 2; }
done

cmake --preset afl -DPCMLIST_SIMD="${PCMLIST_SIMD:-ON}" >/dev/null
cmake --build --preset afl >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

seeds=$(mktemp -d)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pcmlist-fuzz-XXXXXX")
trap 'rm -rf "$seeds" "$scratch"' EXIT
# The tests that drive a terminal, time a signal or fill a disk image to the last KiB are left
# out: their inputs are tones that others write too, and on a machine busy with another build
# they depend on the clock and the disk's accounting, not the tool. The test stages run them.
PCMLIST_SAVE_INPUTS=$seeds build/tests/pcmlist_tests \
    --gtest_filter='-HugeFile.*:Terminal.*:Terminal/*:Signals.*:Mounts.*' >"$scratch/seeds.log" 2>&1 || {
    grep -B 2 -A 12 'Failure$' "$scratch/seeds.log" | head -n 80
    grep '^\[  FAILED  \]' "$scratch/seeds.log" | sort -u
    echo "fuzz: the suite failed while writing the seeds"
    exit 2
}
cp fuzz/corpus/* "$seeds"/
echo "fuzz: $(ls "$seeds" | wc -l) seeds, $seconds s"

# A sanitizer report must end the run with a signal, or the fuzzer would take it for the
# tool's own exit status 1.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
export AFL_NO_AFFINITY=1 AFL_SKIP_CRASHES=0
rm -rf "$findings"
afl-fuzz -V "$seconds" -m none -t 2000 -i "$seeds" -o "$findings" \
    -- build-afl/pcmlist @@ "$scratch/out.txt" >"$scratch/afl.log" 2>&1 || {
    tail -30 "$scratch/afl.log"
    exit 2
}

stats=$findings/default/fuzzer_stats
field() { awk -v k="$1" '$1 == k { print $3 }' "$stats"; }
crashes=$(field saved_crashes)
hangs=$(field saved_hangs)
echo "fuzz: $(field execs_done) executions in $(field run_time) s, $(field corpus_count) paths," \
     "$crashes crashes, $hangs hangs"
if [ "$crashes" != 0 ] || [ "$hangs" != 0 ]; then
    ls "$findings"/default/crashes "$findings"/default/hangs
    exit 1
fi
