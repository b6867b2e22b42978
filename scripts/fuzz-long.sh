#!/usr/bin/env bash
# A long fuzzing run: every target for an hour, or as many seconds as the first argument says; further
# arguments name the targets to run. See scripts/fuzz.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-3600}"
shift || true
exec "$here/fuzz.sh" "$seconds" "$@"
