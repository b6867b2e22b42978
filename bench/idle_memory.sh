#!/usr/bin/env bash
# Resident memory and CPU time of the idle tray program with full data: 100 feeds with statuses and full
# seen maps and caches (settings_bench), and an archive of 100 x 1000 headlines (archive_bench).
# Usage: bench/idle_memory.sh BUILD_DIR   (a Release build with benchmarks)
set -euo pipefail
build="${1:?build folder}"
data="$(mktemp -d)"
pid=""
server=""
trap 'kill $pid $server 2>/dev/null || true; rm -rf "$data"' EXIT
folder="$data/merevane-tray"
mkdir -p "$folder"
"$build/bench/settings_bench" 1 "$folder" >/dev/null
"$build/bench/archive_bench" --phase build "$folder" >/dev/null
# The generated feeds are served on 127.0.0.1 (50 items each), so the first check runs a full archive update.
mkdir -p "$data/www"
python3 - "$data/www" "$folder/settings.json" <<'PY'
import json, re, sys
www, settings_path = sys.argv[1], sys.argv[2]
with open(settings_path, encoding="utf-8") as f:
    settings = json.load(f)
for number, feed in enumerate(settings["feeds"]):
    items = "".join(
        f"<item><guid>idle-{number}-{i}</guid><title>Meldung {i} der Quelle {number}</title>"
        f"<link>https://example.org/{number}/{i}</link><pubDate>Sun, 17 May 2026 12:00:00 GMT</pubDate></item>"
        for i in range(50))
    with open(f"{www}/feed{number}.xml", "w", encoding="utf-8") as out:
        out.write(f'<?xml version="1.0"?><rss version="2.0"><channel><title>F</title>{items}</channel></rss>')
    feed["url"] = f"http://127.0.0.1:PORT/feed{number}.xml"
with open(settings_path, "w", encoding="utf-8") as f:
    json.dump(settings, f, ensure_ascii=False, indent=2)
PY
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$data/www" >"$data/http.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q 'port' "$data/http.log" 2>/dev/null && break; sleep 0.1; done
port=$(grep -oE 'port [0-9]+' "$data/http.log" | head -1 | cut -d' ' -f2)
sed -i "s/127.0.0.1:PORT/127.0.0.1:$port/g" "$folder/settings.json"
APPDATA="$data" QT_QPA_PLATFORM=offscreen MEREVANE_NO_DIALOGS=1 "$build/src/merevane_tray/merevane-tray" &
pid=$!
sleep 20
grep -E 'RSS-Prüfung beendet|Archiv im Hintergrund' "$data/merevane-tray/logs/merevane-tray.log" || true
ticks_before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
sleep 30
ticks_after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
hz=$(getconf CLK_TCK)
echo "archive: $(du -k "$folder/headline-archive.json" | cut -f1) KiB"
echo "settings: $(du -k "$folder/settings.json" | cut -f1) KiB"
grep -E '^(VmRSS|VmHWM)' "/proc/$pid/status"
echo "idle CPU over 30 s: $(( (ticks_after - ticks_before) * 1000 / hz )) ms"
kill -TERM "$pid"
wait "$pid" || true
