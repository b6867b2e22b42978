#!/usr/bin/env bash
# Makes the Debian package from a build tree into a scratch folder and checks it as a packager and a
# software centre would: lintian reports no error and no warning, the software-centre entry passes
# appstreamcli, the launcher desktop-file-validate, the manual page renders without warnings, the package
# holds what the README promises, and package, changelog, software-centre entry and program agree on the
# version. Exits 77 (skipped) with the reason when the tools are missing or the build is not packaged.
# Usage: check_package.sh BUILD_DIR CPACK APP_ID SANITIZE
set -uo pipefail
build=$1 cpack=$2 app_id=$3 sanitize=$4

skip() { echo "SKIPPED: $*"; exit 77; }
case "$sanitize" in ON|on|TRUE|true|1) skip "sanitizer build; the package is made from the optimised build" ;; esac
[ -f "$build/CPackConfig.cmake" ] || skip "no CPack configuration in $build (packaging is off)"
for tool in lintian appstreamcli desktop-file-validate dpkg-deb dpkg-shlibdeps man; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup-debian.sh installs it)"
done

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

scratch="$build/package-check"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAILED: cpack"
    exit 1
fi
debs=("$scratch"/merevane-tray_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAILED: expected one .deb in $scratch"; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"

echo "== lintian"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors or warnings"

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || exit 1
echo "== contents"
for path in usr/bin/merevane-tray usr/share/man/man1/merevane-tray.1.gz \
            "usr/share/metainfo/$app_id.metainfo.xml" "usr/share/applications/$app_id.desktop" \
            usr/share/doc/merevane-tray/copyright usr/share/doc/merevane-tray/changelog.gz \
            usr/share/icons/hicolor/48x48/apps/merevane-tray.png usr/share/merevane-tray/feeds.json \
            usr/share/merevane-tray/rss-feed-vorschlaege.json usr/share/merevane-tray/versions.txt; do
    [ -f "$root/$path" ] || fail "missing /$path"
done
# "Autostart" off must stop the start at login, so the package brings no entry of its own.
[ ! -e "$root/etc/xdg/autostart" ] || fail "the package installs a system-wide autostart entry"

echo "== appstreamcli"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
echo "== man"
page_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/merevane-tray.1.gz" 2>&1 >"$scratch/man.txt")
[ -z "$page_warnings" ] || fail "man warns: $page_warnings"
for heading in BEZEICHNUNG OPTIONEN EXIT-STATUS DATEIEN UMGEBUNG; do
    grep -q "^$heading" "$scratch/man.txt" || fail "the manual page has no section $heading"
done

echo "== versions"
package_version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(zcat "$root/usr/share/doc/merevane-tray/changelog.gz" | sed -n '1s/^merevane-tray (\([^)]*\)).*/\1/p')
release_version=$(grep -o -m1 '<release version="[^"]*"' "$root/usr/share/metainfo/$app_id.metainfo.xml" | cut -d'"' -f2)
# The program opens its log at start: a data folder of its own, not the user's.
program_version=$(APPDATA="$scratch/appdata" QT_QPA_PLATFORM=offscreen "$root/usr/bin/merevane-tray" --version)
echo "package $package_version, changelog $changelog_version, newest release $release_version, program: $program_version"
[ "$changelog_version" = "$package_version" ] || fail "the changelog's newest entry is not the package version"
[ "$release_version" = "$package_version" ] || fail "the software-centre entry's newest release is not the package version"
[ "$program_version" = "Merevane Tray $package_version" ] || fail "the program's --version does not name the package version"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^\>]+\>$ ]] || fail "maintainer without a name: $maintainer"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "Package checks passed"
