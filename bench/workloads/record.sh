#!/usr/bin/env bash
# Records the workloads on an Xvfb screen of 1920 x 1080 into picture sequences, once, so that codec runs on them
# are repeatable:  bench/workloads/record.sh OUTDIR [FRAMES]
#   slides    LibreOffice Impress showing a generated deck (text, a bar chart, a photo), a slide every 1.5 s
#   terminal  xterm scrolling a long text file
#   photo     a photo full screen, a second photo after a while
#   windows   terminal windows moved and resized with xdotool over a photo background
# Each becomes OUTDIR/NAME/frame-NNN.png, grabbed at 10 pictures a second by ffmpeg (x11grab, no pointer).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
FRAMES="${2:-60}"
WORK="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$WORK/display")"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

/usr/bin/convert -size 1920x1080 plasma:fractal -seed 3 -blur 0x1.5 "$WORK/photo1.jpg"
/usr/bin/convert -size 1920x1080 plasma:green-blue -seed 9 -blur 0x1 -swirl 120 "$WORK/photo2.jpg"
for i in $(seq 1 40); do cat /usr/share/common-licenses/GPL-3; done >"$WORK/long.txt"

record() { # NAME: grabs FRAMES pictures of the screen
  mkdir -p "$OUT/$1"; rm -f "$OUT/$1"/frame-*.png
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 10 -video_size 1920x1080 -i "$DISPLAY" \
    -frames:v "$FRAMES" "$OUT/$1/frame-%03d.png"
  echo "record: $1: $(ls "$OUT/$1" | wc -l) pictures" >&2
}
stop_all_but_x() { for p in "${pids[@]:1}"; do pkill -P "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done; pids=("${pids[0]}"); sleep 0.5; }

# slides: the deck as LibreOffice Impress renders it (to PDF, then one 1920 x 1080 picture per slide), each slide
# shown full screen for 1.5 s. Impress's own slide show draws nothing on Xvfb here (its canvas stays grey).
python3 "$HERE/make_deck.py" "$WORK/photo1.jpg" "$WORK/deck.fodp"
soffice --headless --convert-to pdf --outdir "$WORK" "$WORK/deck.fodp" >/dev/null 2>&1
pdftoppm -png -scale-to-x 1920 -scale-to-y 1080 "$WORK/deck.pdf" "$WORK/slide"
show() { /usr/bin/display -geometry +0+0 "$1" >/dev/null 2>&1 & pids+=($!); }
(
  for round in 1 2; do
    for s in "$WORK"/slide-*.png; do
      /usr/bin/display -geometry +0+0 "$s" >/dev/null 2>&1 &
      p=$!; sleep 1.5; [ -n "${old:-}" ] && kill "$old" 2>/dev/null; old=$p
    done
  done
  sleep 5; kill "$old" 2>/dev/null
) &
pids+=($!)
sleep 1
record slides
stop_all_but_x

# terminal
xterm -fa 'DejaVu Sans Mono' -fs 11 -geometry 213x59+0+0 -bg white -fg black \
  -e perl -ne 'BEGIN { $| = 1 } print; select(undef, undef, undef, 0.01)' "$WORK/long.txt" &
pids+=($!)
sleep 2
record terminal
stop_all_but_x

# photo
show "$WORK/photo1.jpg"
sleep 1
( sleep 3; /usr/bin/display -geometry +0+0 "$WORK/photo2.jpg" >/dev/null 2>&1 & p=$!; sleep 30; kill $p ) &
pids+=($!)
record photo
stop_all_but_x

# windows
show "$WORK/photo2.jpg"
sleep 1
for i in 0 1 2; do
  xterm -fa 'DejaVu Sans Mono' -fs 10 -geometry 90x30+$((100 + i * 400))+$((100 + i * 150)) -title "w$i" \
    -e sh -c "cat /usr/share/common-licenses/GPL-3; sleep 1000" &
  pids+=($!)
done
sleep 2
(
  for step in $(seq 0 200); do
    for i in 0 1 2; do
      w="$(xdotool search --name "^w$i\$" | head -1)"
      [ -n "$w" ] || continue
      xdotool windowmove "$w" $(( (100 + i * 400 + step * 9) % 1400 )) $(( (100 + i * 150 + step * 5) % 600 ))
      [ $((step % 10)) -eq 0 ] && xdotool windowsize "$w" $((500 + (step * 7) % 400)) $((300 + (step * 3) % 300))
    done
    sleep 0.05
  done
) &
pids+=($!)
record windows
stop_all_but_x
