#!/usr/bin/env bash
# scripts/demo with this tree's programs, once without a display (both programs on Xvfb screens of the demo's own)
# and once with one (a display of the test's own stands in for the user's). Each time the projector's screenshot is
# held against the picture the demo drew: PSNR of the text panel and of the photo, the text read back by OCR
# (tesseract), and a summary line that says where the screenshot is and how many frames a second were sent.
# Exits 77 (skipped) when a tool the demo or the check needs is missing.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
SRC="${ORVANE_SOURCE_DIR:?}"
skip() { echo "demo_test: $*; skipped"; exit 77; }
for tool in Xvfb xdotool /usr/bin/convert /usr/bin/display import compare tesseract ss; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "demo_test: $*" >&2; for f in "$tmp"/*/presenter.log "$tmp"/*.out; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/free_port.sh"

# PSNR in dB of one region (WxH+X+Y) of two pictures, as ImageMagick's compare measures it.
region_psnr() {
  /usr/bin/convert "$1" -crop "$3" +repage "$tmp/a.png"
  /usr/bin/convert "$2" -crop "$3" +repage "$tmp/b.png"
  compare -metric PSNR "$tmp/a.png" "$tmp/b.png" null: 2>&1 || true
}
# True when the PSNR is "inf" (identical) or at least the given dB.
at_least() { [ "$1" = inf ] || awk -v v="$1" -v m="$2" 'BEGIN { exit !(v >= m) }'; }

# The demo's picture: a text panel at 80,80 (541 x 561) and a photo at 700,120 (480 x 360); the lines of text
# the panel holds.
PANEL=541x561+80+80
PHOTO=480x360+700+120
LINES=("Orvane demo" "This is the presenter screen," "captured by OrvanePresenter" "and shown by OrvaneStation."
  "Text, colours and a photo" "travel in one stream.")

check_run() {
  local name="$1" out="$2" log="$3"
  [ -f "$out/projector.png" ] || fail "$name: no screenshot"
  [ "$(identify -format '%wx%h' "$out/projector.png")" = 1280x720 ] || fail "$name: the screenshot is not 1280 x 720"
  local panel photo
  panel="$(region_psnr "$out/desktop.png" "$out/projector.png" "$PANEL")"
  photo="$(region_psnr "$out/desktop.png" "$out/projector.png" "$PHOTO")"
  echo "$name: text panel $panel dB, photo $photo dB"
  at_least "$panel" 40 || fail "$name: the text panel arrived at $panel dB"
  at_least "$photo" 28 || fail "$name: the photo arrived at $photo dB"

  # Every line of the panel is read back from the projector's screen.
  /usr/bin/convert "$out/projector.png" -crop "$PANEL" +repage "$tmp/panel.png"
  tesseract "$tmp/panel.png" "$tmp/panel" --psm 6 >/dev/null 2>&1 || fail "$name: tesseract failed"
  local line
  for line in "${LINES[@]}"; do
    grep -qF "$line" "$tmp/panel.txt" || { cat "$tmp/panel.txt"; fail "$name: \"$line\" is not on the projector's screen"; }
  done

  grep -qE "^demo: the projector's screen is in $out/projector.png, showing the presenter's screen $out/desktop.png; the presenter sends [0-9.]+ frames per second at [0-9.]+ kbit/s$" "$log" ||
    fail "$name: the summary line does not tell what was shown: $(tail -1 "$log")"
}

# Without a display.
out="$tmp/headless"
env -u DISPLAY -u WAYLAND_DISPLAY DEMO_BIN_DIR="$BIN" DEMO_OUT="$out" DEMO_SECONDS=5 DEMO_PORT="$(free_port -t)" \
  DEMO_DISCOVERY_PORT="$(free_port -u)" bash "$SRC/scripts/demo" >"$tmp/headless.out" 2>&1 || fail "the demo without a display failed"
check_run "without a display" "$out" "$tmp/headless.out"

# With a display: an Xvfb screen of the test's own plays the user's.
Xvfb -displayfd 3 -screen 0 1280x720x24 -noreset -nolisten tcp 3>"$tmp/display-number" 2>/dev/null &
pids+=($!)
for _ in $(seq 150); do [ -s "$tmp/display-number" ] && break; sleep 0.1; done
[ -s "$tmp/display-number" ] || skip "no Xvfb display could be started"
display=":$(head -1 "$tmp/display-number")"
out="$tmp/display"
env -u WAYLAND_DISPLAY DISPLAY="$display" DEMO_BIN_DIR="$BIN" DEMO_OUT="$out" DEMO_SECONDS=5 DEMO_PORT="$(free_port -t)" \
  DEMO_DISCOVERY_PORT="$(free_port -u)" bash "$SRC/scripts/demo" >"$tmp/display.out" 2>&1 || fail "the demo on a display failed"
check_run "on a display" "$out" "$tmp/display.out"
grep -q "^demo: the station shows the presenter's screen on $display" "$tmp/display.out" || fail "the demo on a display does not say where it shows"
echo "demo_test: the projector showed the demo's picture with its text, without a display and on one"
