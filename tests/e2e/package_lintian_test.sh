#!/usr/bin/env bash
# The Debian package made from this build tree passes lintian without an error or a warning, and carries the
# project's licence (copyright file) and changelog where Debian looks for them.
# Exits 77 (skipped) when lintian, cpack or dpkg-deb is missing, or the tree has no CPack configuration.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
SRC="${ORVANE_SOURCE_DIR:?}"
BUILD="$(cd "$BIN/.." && pwd)"
skip() { echo "package_lintian_test: $*; skipped"; exit 77; }
for tool in lintian cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done
[ -f "$BUILD/CPackConfig.cmake" ] || skip "no CPack configuration in $BUILD"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_lintian_test: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb="$(ls "$tmp"/package/orvane_*.deb)"

# Errors and warnings fail; informational tags are printed for whoever reads the log.
start=$(date +%s%N)
if ! lintian --fail-on error,warning --display-info "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  fail "lintian reports errors or warnings on $(basename "$deb")"
fi
grep -E '^[EW]: ' "$tmp/lintian.log" && fail "lintian printed errors or warnings"
echo "lintian: $(grep -c '^I: ' "$tmp/lintian.log" || true) informational tags, $((($(date +%s%N) - start) / 1000000)) ms"

# The licence in the package is the one at the top of the source tree.
dpkg-deb -x "$deb" "$tmp/root"
doc="$tmp/root/usr/share/doc/orvane"
[ -f "$doc/copyright" ] || fail "no copyright file"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format"
[ "$(grep -c '^Files:' "$doc/copyright")" -eq 1 ] || fail "the copyright file names more than the project's own files"
grep -qx 'License: Apache-2.0' "$doc/copyright" || fail "the copyright file does not name Apache-2.0"
grep -q 'Apache License' "$SRC/LICENSE" && grep -q 'Version 2.0, January 2004' "$SRC/LICENSE" ||
  fail "LICENSE is not the Apache License 2.0"

# The changelog reads back as a Debian changelog of this package at the package's version.
version="$(dpkg-deb -f "$deb" Version)"
head -1 <(gzip -dc "$doc/changelog.gz") | grep -qx "orvane ($version) unstable; urgency=medium" ||
  fail "the changelog's first entry is not orvane $version"
if command -v dpkg-parsechangelog >/dev/null; then
  gzip -dc "$doc/changelog.gz" >"$tmp/changelog"
  [ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] || fail "dpkg-parsechangelog reads another version"
fi
echo "package_lintian_test: $(basename "$deb") is lintian-clean, with copyright (Apache-2.0) and changelog.gz"
