#!/usr/bin/env bash
# Builds Merevane Tray (Release) and starts it; extra arguments go to the program (e.g. --self-test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMEREVANE_BUILD_TESTS=OFF -DMEREVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target merevane-tray
exec "$root/build/release/src/merevane_tray/merevane-tray" "$@"
