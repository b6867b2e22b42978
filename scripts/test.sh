#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build with warnings as errors, and
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer; each fuzz target runs briefly between them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-debian.sh"
jobs="$(nproc)"
# Compiler cache entries that do not depend on where the checkout lies, so a fresh clone reuses them.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# Widget tests use the offscreen platform. The end-to-end test of the tray program gets a virtual X
# display with a tray host of its own.
export QT_QPA_PLATFORM=offscreen
tray_host_pid=""
display_number=$((90 + RANDOM % 100))
Xvfb ":$display_number" -screen 0 1024x300x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $tray_host_pid $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
DISPLAY=":$display_number" trayer --edge top --align right --widthtype pixel --width 240 --height 48 \
    --transparent false --tint 0x203040 >/dev/null 2>&1 &
tray_host_pid=$!
export MEREVANE_E2E_DISPLAY=":$display_number"

# Speech tests speak into a private PulseAudio null sink through a private speech-dispatcher.
source "$root/scripts/speech-env.sh"
merevane_speech_env_start || echo "== No private audio: the speech tests with sound are skipped"
trap 'merevane_speech_env_stop; kill $tray_host_pid $xvfb_pid 2>/dev/null || true' EXIT

echo "== Release build with tests"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEREVANE_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

# The fuzz targets run before the sanitizer suite so the run ends with the test runner's summary. They make
# a fixed number of executions from a fixed seed, so a run is repeatable; scripts/fuzz-long.sh explores.
echo "== Fuzzing (clang, libFuzzer, ASan + UBSan)"
MEREVANE_JOBS="$jobs" MEREVANE_FUZZ_RUNS="${MEREVANE_FUZZ_RUNS:-12000}" "$root/scripts/fuzz.sh"

echo "== Sanitizer build (ASan + UBSan)"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEREVANE_SANITIZE=ON \
      -DMEREVANE_WERROR=ON -DMEREVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
# libspeechd scans its long voice list with strstr; the interceptor makes that take minutes.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_strstr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
