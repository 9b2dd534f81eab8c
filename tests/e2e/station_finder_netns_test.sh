#!/usr/bin/env bash
# "Find" across a small network of the test's own: network namespaces joined by a bridge, two stations, a fake
# station that answers with a malformed reply, and the presenter's finder. Broadcasts stay inside these namespaces.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
if ! ip netns add "orvane-probe-$$" 2>/dev/null; then
  echo "station_finder_netns_test: cannot make network namespaces here; skipped"
  exit 77
fi
ip netns del "orvane-probe-$$"

tag="of$$"
ns_br="$tag-br"; ns_s1="$tag-s1"; ns_s2="$tag-s2"; ns_bad="$tag-bad"; ns_p="$tag-p"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for n in "$ns_s1" "$ns_s2" "$ns_bad" "$ns_p" "$ns_br"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns_br"
ip netns exec "$ns_br" ip link add br0 type bridge
ip netns exec "$ns_br" ip link set br0 up
i=1
for n in "$ns_s1" "$ns_s2" "$ns_bad" "$ns_p"; do
  ip netns add "$n"
  ip link add "$tag-h$i" type veth peer name "$tag-b$i"
  ip link set "$tag-h$i" netns "$n"
  ip link set "$tag-b$i" netns "$ns_br"
  ip netns exec "$ns_br" ip link set "$tag-b$i" master br0 up
  ip netns exec "$n" ip link set lo up
  ip netns exec "$n" ip addr add "10.213.7.$i/24" brd + dev "$tag-h$i"
  ip netns exec "$n" ip link set "$tag-h$i" up
  i=$((i + 1))
done

# Two stations with descriptions; the second has multi-screen off, so one connection makes it busy.
station() {
  local ns="$1" desc="$2" multi="$3" cfg="$tmp/$1"
  mkdir -p "$cfg/Tervik"
  printf '[Option]\nMultiScreen=%s\nDesc=%s\n' "$multi" "$desc" > "$cfg/Tervik/Orvane.conf"
  ip netns exec "$ns" env XDG_CONFIG_HOME="$cfg" QT_QPA_PLATFORM=offscreen "$BIN/OrvaneStation" &
  pids+=($!)
}
station "$ns_s1" "Room one" 1
station "$ns_s2" "Lecture hall" 0
# A fake station that answers every query with a reply of the wrong size.
ip netns exec "$ns_bad" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 7025))
while True:
    d, a = s.recvfrom(64)
    s.sendto(b"I" + bytes(30), a)
' &
pids+=($!)

# Wait for both stations' discovery sockets.
for _ in $(seq 100); do
  n=0
  for ns in "$ns_s1" "$ns_s2"; do
    ip netns exec "$ns" ss -uln | grep -q ':7025 ' && n=$((n + 1))
  done
  [ "$n" -eq 2 ] && break
  sleep 0.1
done
# One presenter-like connection makes the second station busy: it takes its place with the probe and a first
# key frame that decodes (a 16 x 16 picture of one colour, 61 bytes; a bare connection or garbage holds none).
ip netns exec "$ns_p" bash -c 'exec 3<>/dev/tcp/10.213.7.2/9779
  { printf "SENT\x05\x00\x00\x28\x00\x00\x00\x00\x28\x00\x00\x00\x00"; head -c 10240 /dev/zero
    printf "SENT\x03\x00\x3d\x00\x00\x00\x00\x3d\x00\x00\x00\x00\x00"
    printf "\x53\x43\x56\x32\x15\x00\x10\x00\x10\x00\x06\x5f\x00\x00\x0a\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x78\x9c\x33\x11\x62\x00\x00\x00\xc3\x00\x47\x00\x00\x00\x00"; } >&3
  exec sleep 30' &
pids+=($!)

# Until the second station says it is busy (it has admitted the connection), or ten finds.
for _ in $(seq 10); do
  out="$(ip netns exec "$ns_p" "$BIN/OrvanePresenter" --find)"
  echo "$out" | grep -q '^10.213.7.2  Lecture hall  .*  Busy$' && break
done
echo "$out"
fail=0
echo "$out" | grep -q '^10.213.7.1  Room one  .*  Free$' || { echo "station one not listed as free"; fail=1; }
echo "$out" | grep -q '^10.213.7.2  Lecture hall  .*  Busy$' || { echo "station two not listed as busy"; fail=1; }
echo "$out" | grep -q '10.213.7.3' && { echo "the malformed reply was listed"; fail=1; }
[ "$(echo "$out" | grep -c .)" -eq 2 ] || { echo "expected exactly two stations"; fail=1; }
exit "$fail"
