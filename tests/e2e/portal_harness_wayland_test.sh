#!/usr/bin/env bash
# The Wayland test desktop itself: an application's ScreenCast calls go through the real xdg-desktop-portal front
# end to the tests' backend, the portal's PipeWire remote carries the test video source's frames, the restore
# token spares the second start its question, and the desktop's side can end a session or a stream.
# Skips (77) where this machine cannot run the desktop (see tests/support/wayland/wayland-session).
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SESSION="$HERE/../support/wayland/wayland-session"

# Runs inside the desktop, as its user.
read -r -d '' CHECKS <<'EOF'
set -uo pipefail
cd "$ORVANE_WL_STATE"
failures=0
check() { # description, then a command that must succeed
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { grep -qx "$1" "$2"; }
lines() { # pattern, file: how many lines match
  local n
  n="$(grep -c -- "$1" "$2" 2>/dev/null)"
  echo "${n:-0}"
}
asked() { lines '^start asked' screencast.log; }
# Waits up to 10 s until more than N lines of a file match: pattern, file, N. The steps below wait on what the
# source and the client say, not on a time that a loaded machine may overrun.
more_lines() {
  for _ in $(seq 200); do [ "$(lines "$1" "$2")" -gt "$3" ] && return 0; sleep 0.05; done
  echo "waited in vain for more than $3 lines '$1' in $2"
  return 1
}
client=""
start_client() { # until, output file, then the client's options: started in the background, back once its
  # stream runs (until = streaming) or it has received its frames (until = frames)
  local pattern='stream streaming' out="$2" before
  [ "$1" = frames ] && pattern='has its [0-9]* frames'
  shift 2
  before="$(lines "$pattern" client.log)"
  orvane-test-portal-client "$@" >"$out" 2>>client.log &
  client=$!
  more_lines "$pattern" client.log "$before"
}
reload_source() { # the source reads its picture again and has said so
  local before
  before="$(lines 'new \(picture\|size\)' source.log)"
  kill -HUP "$src_pid"
  more_lines 'new \(picture\|size\)' source.log "$before"
}

# 64 x 48 pixels: a blue field with an orange square in the middle.
picture() { convert -size 64x48 "xc:$1" -fill "$2" -draw 'rectangle 24,16 39,31' -depth 8 "ppm:$3"; }
src_pid=""
start_source() { # format, extra options...
  rm -f node
  orvane-test-video-source --picture pic.ppm --node-file node --format "$@" >>source.log 2>&1 &
  src_pid=$!
  for _ in $(seq 100); do [ -s node ] && return 0; sleep 0.05; done
  return 1
}
stop_source() { kill "$src_pid" 2>/dev/null; wait "$src_pid" 2>/dev/null; src_pid=""; }
trap stop_source EXIT

picture '#336699' '#ff8000' pic.ppm
check "the source's node appears" start_source BGRx --damage

orvane-test-portal-client --frames 5 --pixel 30,20 >first.out 2>client.log
check "the first start streams" test $? -eq 0
cat first.out
check "the portal offers ScreenCast version 4" has "version 4" first.out
check "monitors are offered" has "source_types 1" first.out
check "the frames have the picture's size and format" has "format BGRx 64x48" first.out
check "a frame shows the picture" has "pixel 30 20 255 128 0" first.out
check "the first start asks the user" test "$(asked)" -eq 1
token="$(sed -n 's/^restore_token //p' first.out)"
check "the first start gives a restore token" test -n "$token"

orvane-test-portal-client --restore-token "$token" --frames 3 --pixel 2,2 >second.out 2>>client.log
check "a start with the token streams" test $? -eq 0
check "a start with the token asks nothing" test "$(asked)" -eq 1
check "...and its restore data came back" grep -q '^start restored' screencast.log
check "outside the square the picture is blue" has "pixel 2 2 51 102 153" second.out

orvane-test-portal-client --restore-token 3f1c3c0e-1a53-4c1e-9a30-2b6a0d41f7a1 --frames 1 >/dev/null 2>>client.log
check "an unknown token asks again" test "$(asked)" -eq 2

# A changed picture reaches the next frames.
picture '#336699' '#00ff00' pic.ppm
reload_source
orvane-test-portal-client --restore-token "$token" --frames 3 --pixel 30,20 >changed.out 2>>client.log
check "a changed picture follows" has "pixel 30 20 0 255 0" changed.out
check "the change is damaged as the square's box" grep -q 'changed box 24,16-40,32' source.log

# A picture of another size, as when the monitor's mode changes: the stream is negotiated again at that size.
start_client streaming resized.out --restore-token "$token" --frames 30 --pixel 70,50
convert -size 96x64 xc:'#ff8000' -depth 8 ppm:pic.ppm
reload_source
wait "$client"
check "a client follows a new size" has "format BGRx 96x64" resized.out
check "...and gets the picture of that size" has "pixel 70 50 255 128 0" resized.out
stop_source
picture '#336699' '#00ff00' pic.ppm

# Every buffer layout a compositor may offer arrives as the same colours.
for format in BGRA RGBx; do
  check "a $format source starts" start_source "$format"
  orvane-test-portal-client --frames 2 --pixel 30,20 >format.out 2>>client.log
  check "$format arrives as $format" has "format $format 64x48" format.out
  check "$format frames show the picture" has "pixel 30 20 0 255 0" format.out
  stop_source
done

# The desktop's side ends things: the stream goes away, or the session is closed from its indicator.
start_source BGRx
start_client frames lost.out --frames 2 --wait-closed --timeout 10
kill -USR1 "$src_pid"
wait "$client"
check "a client sees its stream end" test $? -eq 0
check "...and says so" has closed lost.out

stop_source # its stream was ended above; the session to close streams from a source of its own
start_source BGRx
start_client frames closed.out --frames 2 --wait-closed --timeout 10
gdbus call --session --dest org.freedesktop.impl.portal.desktop.orvanetest --object-path /org/orvane/TestScreenCast \
  --method org.orvane.TestScreenCast.CloseSessions >/dev/null
wait "$client"
check "a client sees the desktop close its session" test $? -eq 0
check "...and says so" has closed closed.out
check "...which the backend did" grep -q 'session closed by the desktop' screencast.log

# The user cancels the question.
gdbus call --session --dest org.freedesktop.impl.portal.desktop.orvanetest --object-path /org/orvane/TestScreenCast \
  --method org.orvane.TestScreenCast.SetStartResponse 1 >/dev/null
orvane-test-portal-client --frames 1 >cancel.out 2>>client.log
check "a cancelled start fails" test $? -ne 0
check "...with response 1" has "start response 1" cancel.out

if [ "$failures" -ne 0 ]; then
  echo "--- backend log"; cat screencast.log
  echo "--- client log"; tail -30 client.log
  echo "--- source log"; tail -30 source.log
fi
exit $((failures != 0))
EOF

start=$(date +%s%N)
bash "$SESSION" --bin "${ORVANE_BIN_DIR:?}" -- bash -c "$CHECKS"
rc=$?
echo "portal_harness_wayland_test: $((($(date +%s%N) - start) / 1000000)) ms"
exit "$rc"
