#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in build/fuzz and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target name...]
# Each target's corpus lives in build/fuzz/corpus/<target>: the seeds are copied in (the shared corpus may
# be read-only) and what libFuzzer finds stays there for the next run.
# With MEREVANE_FUZZ_RUNS=N set, each target instead starts from its seeds alone in a fresh corpus and makes
# N executions from a fixed random seed: a run depends neither on the machine's speed nor on what earlier
# runs found, so the test command does not fail on a finding that has nothing to do with the change under test. A crash, leak, sanitizer report or
# time-out is kept in build/fuzz/crashes/ and fails the run; reproduce it with
#     build/fuzz/fuzz/<target> build/fuzz/crashes/<target>-crash-…
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="$root/build/fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DMEREVANE_FUZZ=ON -DMEREVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "${MEREVANE_JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:intercept_strstr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
mkdir -p "$build/crashes" "$build/logs"
failed=()
while read -r name rest; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    if [ -n "${MEREVANE_FUZZ_RUNS:-}" ]; then
        corpus="$build/fixed-corpus/$name"
        rm -rf "$corpus"
        limit=(-runs="$MEREVANE_FUZZ_RUNS" -seed=1)
        what="executions from seed 1"
    else
        corpus="$build/corpus/$name"
        limit=(-max_total_time="$seconds")
        what="executions in ${seconds} s"
    fi
    mkdir -p "$corpus"
    options=("${limit[@]}" -timeout=60 -rss_limit_mb=4096 -max_len=32768
             -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 -report_slow_units=60)
    for item in $rest; do
        case "$item" in
            dict=*) options+=(-dict="${item#dict=}") ;;
            *) find "$item" -maxdepth 1 -type f -exec cp -n -t "$corpus" {} + ;;
        esac
    done
    log="$build/logs/$name.log"
    if "$build/fuzz/$name" "${options[@]}" "$corpus" </dev/null >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
        echo "== fuzz $name: ${runs:-?} $what, corpus $(find "$corpus" -type f | wc -l) files"
    else
        echo "== fuzz $name FAILED (log $log):"
        grep -E -A40 '^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|Test unit written' "$log" | head -n 80 \
            || tail -n 40 "$log"
        failed+=("$name")
    fi
done <"$build/fuzz/fuzz-targets.txt"

if [ ${#failed[@]} -gt 0 ]; then
    echo "== fuzz targets that failed: ${failed[*]}"
    exit 1
fi
