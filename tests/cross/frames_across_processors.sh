#!/usr/bin/env bash
# A station on an arm64 board decodes the frames of x86-64 presenters, and the other way round: frames and pictures
# must not depend on the processor. orvane-frame built for this PC and for arm64 (run under qemu-aarch64) encode
# the same pictures, drawn by ImageMagick, with every coding type, with and without photo blocks and at half size;
# the frames must be byte for byte the same, and each build's decoder must turn the other's frames into the same
# bitmap. The decoder's seed frames, broken ones included, must get the same verdict and picture from both.
# Same bytes need the same deflate library in both builds (libdeflate, or zlib in both).
#
#   frames_across_processors.sh NATIVE_BIN_DIR ARM64_BIN_DIR
set -euo pipefail
NATIVE="${1:?native bin folder}/orvane-frame"
ARM="${2:?arm64 bin folder}/orvane-frame"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in "$NATIVE" "$ARM"; do [ -x "$tool" ] || { echo "frames_across_processors: $tool is missing" >&2; exit 1; }; done
command -v qemu-aarch64 >/dev/null || { echo "frames_across_processors: qemu-aarch64 is missing" >&2; exit 1; }
native() { "$NATIVE" "$@"; }
arm() { qemu-aarch64 "$ARM" "$@"; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "frames_across_processors: $*" >&2; failures=$((failures + 1)); }

# Two pictures of a small desktop: text, flat colours and a photo region; the second one with a changed line and
# a moved photo, so the delta frame has history, copied and new blocks.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
/usr/bin/convert -size 480x272 xc:'#2050a0' -fill '#f0f0e0' -draw 'rectangle 16,16 250,250' -fill black \
  -font "$font" -pointsize 18 -annotate +28+50 'Quarterly figures' -annotate +28+80 'Revenue 1,234,567' \
  -fill '#d02020' -draw 'rectangle 28,200 80,240' -fill '#20a040' -draw 'rectangle 90,200 142,240' \
  \( -size 192x160 -seed 7 plasma:fractal \) -geometry +272+40 -composite BMP3:"$tmp/a.bmp"
/usr/bin/convert "$tmp/a.bmp" -fill '#f0f0e0' -draw 'rectangle 28,90 240,120' -fill black -font "$font" \
  -pointsize 18 -annotate +28+110 'Costs 765,432' \( -size 192x160 -seed 8 plasma:fractal \) -geometry +272+72 \
  -composite BMP3:"$tmp/b.bmp"

cases=0
for type in 1 2 3 4 5 6; do
  for variant in "--photo 0" "--photo 1" "--photo 1 --half"; do
    name="type $type $variant"
    dir="$tmp/t$type${variant// /}"
    # shellcheck disable=SC2086
    native encode "$tmp/a.bmp" "$tmp/b.bmp" -o "$dir.native" --type "$type" $variant >/dev/null ||
      { fail "$name: the native encoder failed"; continue; }
    # shellcheck disable=SC2086
    arm encode "$tmp/a.bmp" "$tmp/b.bmp" -o "$dir.arm" --type "$type" $variant >/dev/null ||
      { fail "$name: the arm64 encoder failed"; continue; }
    for f in "$dir.native"/*.scv2; do
      cmp -s "$f" "$dir.arm/$(basename "$f")" || fail "$name: $(basename "$f") differs between the processors"
    done
    native decode "$dir.native"/*.scv2 -o "$dir.native.bmp" >/dev/null || fail "$name: the native decoder rejects its frames"
    arm decode "$dir.native"/*.scv2 -o "$dir.arm.bmp" >/dev/null || fail "$name: the arm64 decoder rejects x86-64 frames"
    cmp -s "$dir.native.bmp" "$dir.arm.bmp" || fail "$name: the decoders draw different pictures"
    cases=$((cases + 1))
  done
done

# Seed frames of the decoder's fuzz target, some of them broken on purpose: same exit code, same picture.
seeds=0
for f in "$SRC"/fuzz/corpus/decoder/*; do
  n=0; a=0
  native decode "$f" -o "$tmp/seed.native.bmp" >/dev/null 2>&1 || n=$?
  arm decode "$f" -o "$tmp/seed.arm.bmp" >/dev/null 2>&1 || a=$?
  [ "$n" -eq "$a" ] || { fail "$(basename "$f"): exit code $n here, $a on arm64"; continue; }
  if [ "$n" -eq 0 ]; then
    cmp -s "$tmp/seed.native.bmp" "$tmp/seed.arm.bmp" || fail "$(basename "$f"): the decoders draw different pictures"
  fi
  rm -f "$tmp"/seed.*.bmp
  seeds=$((seeds + 1))
done

[ "$failures" -eq 0 ] || exit 1
echo "frames_across_processors: $cases encodings and $seeds seed frames give the same bytes and pictures on x86-64 and arm64"
