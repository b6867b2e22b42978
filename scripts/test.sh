#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build with warnings as errors, and
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-debian.sh"
jobs="$(nproc)"

# Widget tests use the offscreen platform; nothing here needs a display or a sound device.
export QT_QPA_PLATFORM=offscreen

echo "== Release build with tests"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEREVANE_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs"

echo "== Sanitizer build (ASan + UBSan)"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEREVANE_SANITIZE=ON \
      -DMEREVANE_WERROR=ON -DMEREVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
