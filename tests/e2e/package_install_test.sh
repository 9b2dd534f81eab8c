#!/usr/bin/env bash
# The Debian package as a user gets it: made with cpack from this build tree, installed with dpkg -i, both
# installed programs started from /usr/bin under a display of the test's own, and removed again at the end.
# Exits 77 (skipped) when the machine cannot take part: not root, no dpkg or cpack, no Xvfb, or an orvane package
# already installed that this test must not replace.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
BUILD="$(cd "$BIN/.." && pwd)"
skip() { echo "package_install_test: $*; skipped"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack Xvfb xdpyinfo xdotool ss flock; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done
[ -f "$BUILD/CPackConfig.cmake" ] || skip "no CPack configuration in $BUILD"

# One package test on the machine at a time; a second one waits for the first.
exec 9>/run/lock/orvane-package-test.lock
flock -w 300 9 || skip "another package test holds the lock"
if dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "install ok installed"; then
  skip "an orvane package is already installed here"
fi

tmp="$(mktemp -d)"
pids=()
installed=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$installed" -eq 1 ]; then dpkg --purge orvane >/dev/null 2>&1 || echo "package_install_test: could not remove orvane"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package_install_test: $*" >&2; for f in "$tmp"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

# Made from the built tree: cpack stages the install rules, it builds nothing new.
start=$(date +%s%N)
cpack --config "$BUILD/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || fail "cpack failed"
deb="$(ls "$tmp"/package/orvane_*.deb)"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, made in $((($(date +%s%N) - start) / 1000000)) ms"

dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt Widgets"
for lock in 1 2 3 4 5 6; do
  if dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then installed=1; break; fi
  grep -q "lock" "$tmp/dpkg.log" || break # anything but a busy dpkg is a real failure
  sleep 5
done
[ "$installed" -eq 1 ] || fail "dpkg -i failed"

# The program folder, the launchers that lead into it, the desktop files.
for f in OrvaneStation OrvanePresenter start.orv "Orvane User Manual.pdf"; do
  [ -f "/usr/lib/orvane/$f" ] || fail "/usr/lib/orvane/$f is missing"
done
for program in OrvaneStation OrvanePresenter; do
  [ "$(readlink -f "/usr/bin/$program")" = "/usr/lib/orvane/$program" ] || fail "/usr/bin/$program does not lead to /usr/lib/orvane"
  [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
  "/usr/bin/$program" --version | grep -q "^$program Version" || fail "$program --version"
done
for entry in orvane-station orvane-presenter; do
  desktop="/usr/share/applications/$entry.desktop"
  [ -f "$desktop" ] || fail "$desktop is missing"
  grep -qx "Icon=$entry" "$desktop" || fail "$desktop names another icon"
  for size in 16 32 48; do
    [ -f "/usr/share/icons/hicolor/${size}x$size/apps/$entry.png" ] || fail "no ${size}px icon $entry"
  done
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "$desktop is not valid"; fi
done

# A display of the test's own.
display=""
for n in $(seq 140 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x720x24 -noreset -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && { display=":$n"; break; }; sleep 0.1; done
  [ -n "$display" ] && break
done
[ -n "$display" ] || skip "no Xvfb display could be started"

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" PULSE_SERVER="unix:$tmp/no-sound"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

# The station, started by the name on the PATH, finds its program folder through the link.
# Any free ports: the station says which it got.
DISPLAY="$display" /usr/bin/OrvaneStation --verbose --port 0 --discovery-port 0 >"$tmp/station.log" 2>&1 &
station=$!; pids+=($station)
ports='^OrvaneStation: listening on TCP port \([0-9]*\), discovery on UDP port \([0-9]*\)$'
for _ in $(seq 100); do grep -q "$ports" "$tmp/station.log" && break; sleep 0.1; done
grep -q "$ports" "$tmp/station.log" || fail "the installed station does not listen"
port="$(sed -n "s/$ports/\1/p" "$tmp/station.log" | head -1)"
udp="$(sed -n "s/$ports/\2/p" "$tmp/station.log" | head -1)"
grep -qx "OrvaneStation: Make Client copies /usr/lib/orvane/OrvanePresenter" "$tmp/station.log" ||
  fail "Make Client does not find its template in /usr/lib/orvane"

# Make Client, reached through the station's own window (this display has no notification area), writes a client
# from the template in /usr/lib/orvane that lists the address typed in.
# xdotool search fails when nothing matches yet; under pipefail that would end the script in the middle of a poll.
visible() { DISPLAY="$display" xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
actions=""
for _ in $(seq 100); do actions="$(visible '^Orvane$')"; [ -n "$actions" ] && break; sleep 0.1; done
[ -n "$actions" ] || fail "without a notification area the station shows no window with its menu"
DISPLAY="$display" xdotool windowfocus "$actions" && sleep 0.3
DISPLAY="$display" xdotool key Tab space # from "Setup ..." to "Make Client ..."
dialog=""
for _ in $(seq 50); do dialog="$(visible '^Make Client$')"; [ -n "$dialog" ] && break; sleep 0.1; done
[ -n "$dialog" ] || fail "Make Client does not open"
DISPLAY="$display" xdotool windowfocus "$dialog" && sleep 0.3
DISPLAY="$display" xdotool key Tab         # from the address list to "Address:"
DISPLAY="$display" xdotool type 10.20.30.40
DISPLAY="$display" xdotool key Tab space Tab   # "Add", then on to "Output to:"
DISPLAY="$display" xdotool type "$tmp/client"
DISPLAY="$display" xdotool key Return          # "Create"
for _ in $(seq 50); do [ -x "$tmp/client" ] && break; sleep 0.1; done
for _ in $(seq 50); do box="$(visible '^OrvaneStation$')"; [ -n "$box" ] && break; sleep 0.1; done
if [ -n "$box" ]; then DISPLAY="$display" xdotool windowfocus "$box" key Return || true; fi   # "Wrote ...": OK
for _ in $(seq 50); do [ -z "$(visible '^Make Client$')" ] && break; sleep 0.1; done
[ -x "$tmp/client" ] || fail "Make Client wrote no client"
# The list starts with the station's own addresses; the typed one is among them.
"$tmp/client" --list-servers | grep -qx "10.20.30.40" || fail "the written client does not list the address"
cmp -s "$tmp/client" /usr/lib/orvane/OrvanePresenter && fail "the client is an unchanged copy"

# The installed presenter connects to it.
DISPLAY="$display" /usr/bin/OrvanePresenter --verbose --server 127.0.0.1 --port "$port" --discovery-port "$udp" \
  --fps 4 --connect >"$tmp/presenter.log" 2>&1 &
pids+=($!)
connected=0
for _ in $(seq 100); do
  if ss -Htn state established "( sport = :$port )" | grep -q .; then connected=1; break; fi
  sleep 0.1
done
[ "$connected" -eq 1 ] || fail "the installed presenter does not reach the installed station"
kill -0 "$station" 2>/dev/null || fail "the station ended"
echo "package_install_test: installed, both programs ran, Make Client wrote a client from /usr/lib/orvane"
