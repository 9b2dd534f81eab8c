#!/usr/bin/env bash
# "Find" across a small network of the test's own: network namespaces joined by a bridge, two stations, a fake
# station that answers with a malformed reply, a rogue, and the presenter's finder. The rogue answers the search as
# a station of its own (it sees the broadcast), floods the first station with queries from forged source addresses
# (one-byte and extended ones), and sprays forged replies from both stations' addresses at every ephemeral port of
# the presenter. The real stations must still be listed, as they are, with their identity marked against the
# presenter's pins (the first pinned to its key, the second to another); nothing forged may be listed. Broadcasts and
# forged datagrams stay inside these namespaces.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
if ! ip netns add "orvane-probe-$$" 2>/dev/null; then
  echo "station_finder_netns_test: cannot make network namespaces here (needs root); skipped"
  exit 77
fi
# Entering one mounts a /sys of its own: a chroot or a container without real mount namespaces cannot.
if ! ip netns exec "orvane-probe-$$" true 2>/dev/null; then
  ip netns del "orvane-probe-$$" 2>/dev/null || true
  echo "station_finder_netns_test: cannot enter network namespaces here (ip netns exec needs real mount" \
    "namespaces, which a chroot lacks); skipped"
  exit 77
fi
ip netns del "orvane-probe-$$"

tag="of$$"
ns_br="$tag-br"; ns_s1="$tag-s1"; ns_s2="$tag-s2"; ns_bad="$tag-bad"; ns_p="$tag-p"; ns_r="$tag-r"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for n in "$ns_s1" "$ns_s2" "$ns_bad" "$ns_p" "$ns_r" "$ns_br"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns_br"
ip netns exec "$ns_br" ip link add br0 type bridge
ip netns exec "$ns_br" ip link set br0 up
i=1
for n in "$ns_s1" "$ns_s2" "$ns_bad" "$ns_p" "$ns_r"; do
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
# key frame that decodes (a bare connection, or one whose frame is garbage, holds none): a 16 x 16 grey picture.
convert -size 16x16 xc:gray "$tmp/key.bmp"
"$BIN/orvane-frame" encode "$tmp/key.bmp" -o "$tmp/key" >/dev/null
ip netns exec "$ns_p" bash -c 'exec 3<>/dev/tcp/10.213.7.2/9779
  frame="$1"
  size=$(stat -c %s "$frame")
  le32() { printf "\\x%02x\\x%02x\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
  { printf "SENT\x05\x00\x00\x28\x00\x00\x00\x00\x28\x00\x00\x00\x00"; head -c 10240 /dev/zero
    printf "SENT\x03\x00$(le32 "$size")\x00$(le32 "$size")\x00\x00"; cat "$frame"; } >&3
  exec sleep 30' _ "$tmp/key/000000.scv2" &
pids+=($!)

# The presenter's pins: the first station pinned to its own key, the second to a key it does not have.
key_hash() { openssl pkey -in "$1" -pubout -outform DER | sha256sum | cut -d' ' -f1; }
for _ in $(seq 100); do
  [ -s "$tmp/$ns_s1/Tervik/orvane-station-key.pem" ] && [ -s "$tmp/$ns_s2/Tervik/orvane-station-key.pem" ] && break
  sleep 0.1
done
mkdir -p -m 0700 "$tmp/pstate/orvane"
printf '10.213.7.1:9779 %s\n10.213.7.2:9779 %s\n' "$(key_hash "$tmp/$ns_s1/Tervik/orvane-station-key.pem")" \
  "$(printf '%064d' 7)" > "$tmp/pstate/orvane/station-pins"
chmod 0600 "$tmp/pstate/orvane/station-pins"

# The rogue: a station of its own answering the broadcast, a flood of forged queries at the first station, and
# forged replies from both stations' addresses sprayed at every ephemeral port of the presenter (10.213.7.4).
# ROGUE_PARTS (default "station flood spray") runs only some of them, to try each alone.
ip netns exec "$ns_r" env ROGUE_PARTS="${ROGUE_PARTS:-station flood spray}" python3 - "$tmp/rogue.log" <<'PY' &
import os, random, socket, struct, sys, threading, time
log = open(sys.argv[1], "w")
def reply(desc, token=None, key=None):
    body = b"I\0\0\0" + struct.pack("<iiii", 1920, 1080, 0, 0) + desc.encode().ljust(256, b"\0")
    if token is None:
        return body
    return body + b"OVX1" + token + bytes([1 if key else 0, 0, 0, 0]) + (key or bytes(32))
def udp(src, sport, dst, dport, payload):
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, 17, 0, socket.inet_aton(src), socket.inet_aton(dst))
    return ip + struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
def station():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 7025))
    while True:
        d, a = s.recvfrom(2048)
        if len(d) == 332 and d[:5] == b"QOVX1":
            s.sendto(reply("Rogue", d[5:21], os.urandom(32)), a)
def flood():
    one, extended = b"Q", b"QOVX1" + os.urandom(16) + bytes(311)
    sent = 0
    start = time.time()
    while True:
        src = "10.213.7.%d" % random.randint(20, 250)
        raw.sendto(udp(src, random.randint(1024, 65535), "10.213.7.1", 7025, one), ("10.213.7.1", 0))
        raw.sendto(udp(src, random.randint(1024, 65535), "10.213.7.1", 7025, extended), ("10.213.7.1", 0))
        sent += 2
        if sent % 2000 == 0:
            log.write("flood %d queries in %.1f s\n" % (sent, time.time() - start)); log.flush()
            time.sleep(0.2)  # about 3000 forged queries a second
def spray():
    rounds = 0
    while True:
        for src in ("10.213.7.1", "10.213.7.2"):
            forged = [reply("Forged"), reply("Forged", os.urandom(16), os.urandom(32))]
            for port in range(32768, 61000):
                for f in forged:
                    raw.sendto(udp(src, 7025, "10.213.7.4", port, f), ("10.213.7.4", 0))
        rounds += 1
        log.write("spray round %d: %d datagrams\n" % (rounds, 2 * 2 * (61000 - 32768))); log.flush()
for t in [globals()[n] for n in os.environ.get("ROGUE_PARTS", "station flood spray").split()]:
    threading.Thread(target=t, daemon=True).start()
while True:
    time.sleep(1)
PY
pids+=($!)
sleep 1

# Until the second station says it is busy (it has admitted the connection), or ten finds.
for _ in $(seq 10); do
  out="$(ip netns exec "$ns_p" env XDG_STATE_HOME="$tmp/pstate" "$BIN/OrvanePresenter" --find)"
  echo "$out" | grep -q '^10.213.7.2  Lecture hall  .*  Busy  IDENTITY DIFFERS$' && break
done
echo "$out"
cat "$tmp/rogue.log" | tail -n 3
# What the first station went through meanwhile (datagrams in and out, receive-buffer overflows).
ip netns exec "$ns_s1" nstat -az | grep -E "^Udp(InDatagrams|OutDatagrams|RcvbufErrors|SndbufErrors) " || true
fail=0
echo "$out" | grep -q '^10.213.7.1  Room one  .*  Free$' || { echo "station one not listed as free and as pinned"; fail=1; }
echo "$out" | grep -q '^10.213.7.2  Lecture hall  .*  Busy  IDENTITY DIFFERS$' ||
  { echo "station two not listed as busy with another identity than pinned"; fail=1; }
echo "$out" | grep -q '^10.213.7.5  Rogue  .*  new identity$' || { echo "the rogue not listed as a new identity"; fail=1; }
echo "$out" | grep -q 'Forged' && { echo "a forged reply was listed"; fail=1; }
echo "$out" | grep -q '10.213.7.3' && { echo "the malformed reply was listed"; fail=1; }
grep -q '^spray round' "$tmp/rogue.log" || { echo "the spray did not run"; fail=1; }
grep -q '^flood' "$tmp/rogue.log" || { echo "the flood did not run"; fail=1; }
[ "$(echo "$out" | grep -c .)" -eq 3 ] || { echo "expected exactly three stations"; fail=1; }
exit "$fail"
