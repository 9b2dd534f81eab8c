#!/usr/bin/env bash
# Frames per second and bits per second of the Windows presenter under wine (GDI capture) beside the Linux
# presenter (X11 capture) on the same 1920x1080 Xvfb screen, presenting to the Linux station over loopback, while
# the screen alternates between two pictures every half second; each presenter runs SECONDS_EACH seconds (20) and
# the figure is the mean of the frames-per-second lines it printed after the first five.
#   bench/windows_presenter_wine.sh [BUILD]   (BUILD: the build root, default build/)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${SECONDS_EACH:-20}"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  WINEPREFIX="$tmp/wine" wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
free_display() { local d=90; while [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done; echo "$d"; }

p=$(free_display); Xvfb ":$p" -screen 0 1920x1080x24 >/dev/null 2>&1 & pids+=($!); sleep 1
s=$(free_display); Xvfb ":$s" -screen 0 1920x1080x24 >/dev/null 2>&1 & pids+=($!); sleep 1
DISPLAY=":$p" openbox >/dev/null 2>&1 & pids+=($!)
convert -size 1920x1080 -seed 3 plasma:fractal "$tmp/a.png"
convert -size 1920x1080 xc:'#2050a0' -fill '#f0f0e0' -draw 'rectangle 80,80 900,1000' -fill black -pointsize 30 \
  -annotate +110+160 'Quarterly figures' \( -size 800x600 -seed 9 plasma:fractal \) -geometry +1000+200 -composite \
  "$tmp/b.png"
(while true; do
  DISPLAY=":$p" display -window root "$tmp/a.png" 2>/dev/null; sleep 0.5
  DISPLAY=":$p" display -window root "$tmp/b.png" 2>/dev/null; sleep 0.5
done) & pids+=($!)
DISPLAY=":$s" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$tmp/config" "$BUILD/main/bin/OrvaneStation" --port 0 \
  --discovery-port 0 2>"$tmp/station.log" & pids+=($!)
for _ in $(seq 50); do grep -q "listening on TCP port" "$tmp/station.log" && break; sleep 0.2; done
port="$(sed -nE 's/.*listening on TCP port ([0-9]+),.*/\1/p' "$tmp/station.log")"

# The mean frames per second and kbit/s of the lines in a presenter's log after the first five.
figures() {
  grep -oE 'FPS=[0-9.]+, Band Width=[0-9.]+' "$1" | tail -n +6 |
    awk -F'[=,]' '{ f += $2; b += $4; n++ } END { if (n) printf "%.1f frames/s, %.0f kbit/s (%d lines)\n", f / n, b / n, n; else print "no figures" }'
}

XDG_STATE_HOME="$tmp/state" DISPLAY=":$p" QT_QPA_PLATFORM=xcb timeout "$SECONDS_EACH" "$BUILD/main/bin/OrvanePresenter" \
  --server 127.0.0.1 --port "$port" --fps 25 --connect --verbose 2>"$tmp/linux.log" || true
echo "Linux presenter (X11, MIT-SHM): $(figures "$tmp/linux.log")"

export WINEPREFIX="$tmp/wine" WINEDEBUG=-all
(DISPLAY= wineboot -i >/dev/null 2>&1; wineserver -w)
DISPLAY=":$p" LOCALAPPDATA= timeout "$SECONDS_EACH" wine "$BUILD/windows/OrvanePresenter.exe" --server 127.0.0.1 \
  --port "$port" --fps 25 --connect --verbose --capture gdi 2>"$tmp/windows.log" || true
echo "Windows presenter under wine (GDI): $(figures "$tmp/windows.log")"
