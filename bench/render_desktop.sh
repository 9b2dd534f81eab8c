#!/usr/bin/env bash
# Renders test pictures for bench_encoder with ImageMagick and a real font (antialiased text), as 24-bit bitmaps:
#   render_desktop.sh desktop OUT.bmp   1920 x 1080: two overlapping windows full of text, title bars, a task bar
#   render_desktop.sh page OUT.bmp      1920 x 1300: a page of text on white, for scrolling through
set -euo pipefail
mode="$1"
out="$2"
convert=/usr/bin/convert
W=(alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo
   sierra tango uniform victor whiskey xray yankee zulu network station presenter screen frame codec block palette
   history)
# Line n of made-up text: 14 words, no two lines alike.
line() {
  local n=$1 out="" k
  for k in $(seq 0 13); do out+="${W[$(( ((n * 131 + k * 29 + n * k * 17) ^ (n * 7919)) % ${#W[@]} ))]} "; done
  echo "$out"
}
if [ "$mode" = page ]; then
  args=(-size 1920x1300 xc:white -font DejaVu-Sans -pointsize 13 -fill black)
  for i in $(seq 0 71); do args+=(-draw "text 20,$((16 + i * 18)) '$(line "$i") $(line $((i + 99)))'"); done
else
  args=(-size 1920x1080 xc:'rgb(0,120,128)')
  args+=(-fill 'rgb(192,192,192)' -draw 'rectangle 100,80 1100,900' -fill 'rgb(0,0,128)' -draw 'rectangle 103,83 1097,105')
  args+=(-fill white -draw 'rectangle 106,110 1094,896')
  args+=(-fill 'rgb(192,192,192)' -draw 'rectangle 900,200 1800,1000' -fill 'rgb(0,0,128)' -draw 'rectangle 903,203 1797,225')
  args+=(-fill white -draw 'rectangle 906,230 1794,996')
  args+=(-fill 'rgb(32,32,32)' -draw 'rectangle 0,1040 1919,1079')
  args+=(-font DejaVu-Sans -pointsize 13 -fill black)
  for i in $(seq 0 42); do args+=(-draw "text 112,$((128 + i * 18)) '$(line "$i")'"); done
  for i in $(seq 0 40); do args+=(-draw "text 912,$((248 + i * 18)) '$i. $(line $((i + 50)))'"); done
  args+=(-fill white -draw "text 110,99 'Document - Editor'" -draw "text 910,219 'Notes - Viewer'")
  args+=(-draw "text 10,1064 'Start   Files   Browser   Terminal          15:42'")
fi
"$convert" "${args[@]}" -type TrueColor BMP3:"$out"
