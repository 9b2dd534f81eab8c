#!/usr/bin/env bash
# Both real programs on a slow, lossy link of the test's own. The station and the presenter each live in a network
# namespace; a third namespace joins them through two bridges, two taps, a VDE hub and wirefilter, which delays each
# direction (this kernel has no netem), and nftables drops 1 % of the frames in each direction on that link.
#
#   station ns          link ns                                                        presenter ns
#   st0 10.213.9.1 ── st1 ─ brS ─ tapA ═ vde_switch ═ wirefilter (-d D) ═ tapB ─ brN ─ pr1 ── pr0 10.213.9.2
#                                                                        nft: 1 % each way ┘
#
# For each round trip of the table the presenter's probe reply time must lead to the decision the presenter's table
# gives for the time it measured (question asked or not, send window, quality, frame rate), that time must fit the
# link, and after Yes the station must keep receiving and showing frames for several seconds.
# Traffic stays inside these namespaces. Exit 77 when namespaces, taps or the tools are not available.
set -euo pipefail
BIN="${ORVANE_BIN_DIR:?}"
NAME=link_loss_netns_test
skip() {
  echo "$NAME: $*; skipped"
  exit 77
}
for tool in ip nft vde_switch wirefilter setsid Xvfb xsetroot xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool here"
done
[ -x "$BIN/OrvaneStation" ] && [ -x "$BIN/OrvanePresenter" ] || { echo "$NAME: programs not built in $BIN"; exit 1; }

# One-way delays (ms): about 70, 100, 300 and 500 ms round trips, the question answered Yes; and 300 ms once more
# answered No. 100 ms sits on a threshold of the table, so there either row may come out; every case is judged by
# the reply time the presenter measured.
CASES=(35 50 150 250 150:no)
W=1024 H=768
STATION_IP=10.213.9.1 PRESENTER_IP=10.213.9.2
TITLE="Orvane - Client"

# Namespaces and the temporary folder are named after this shell's process id, so runs side by side do not meet,
# and what a killed run left behind (its process gone: namespaces with their processes, its X servers) is removed
# here first.
remove_namespace() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  ip netns del "$1" 2>/dev/null || true
}
tmp_root="${TMPDIR:-/tmp}"
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^onl[0-9]+-' || true); do
  owner="${ns#onl}"
  owner="${owner%%-*}"
  kill -0 "$owner" 2>/dev/null || remove_namespace "$ns"
done
for old in "$tmp_root"/onl[0-9]*.*; do
  [ -d "$old" ] || continue
  owner="${old##*/onl}"
  owner="${owner%%.*}"
  kill -0 "$owner" 2>/dev/null && continue
  for pid in $(cat "$old/xvfb.pids" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] && kill "$pid" 2>/dev/null
  done
  rm -rf "$old"
done

tag="onl$$"
ns_st="$tag-st" ns_pr="$tag-pr" ns_ln="$tag-ln"
tmp="$(mktemp -d "$tmp_root/$tag.XXXXXX")"
xpids=()
cleanup() {
  local rc=$?
  # The shell would report each child the namespaces' removal kills.
  exec 2>/dev/null
  for n in "$ns_pr" "$ns_st" "$ns_ln"; do remove_namespace "$n"; done
  for p in "${xpids[@]}"; do kill "$p" 2>/dev/null || true; done
  { wait; } 2>/dev/null || true
  rm -rf "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns_ln" 2>/dev/null || skip "cannot make network namespaces here (needs root)"
# Entering one mounts a /sys of its own: a chroot or a container without real mount namespaces cannot.
ip netns exec "$ns_ln" true 2>/dev/null ||
  skip "cannot enter network namespaces here (ip netns exec needs real mount namespaces, which a chroot lacks)"
ip -n "$ns_ln" tuntap add dev tapA mode tap 2>/dev/null || skip "cannot make tap devices here"
ip -n "$ns_ln" tuntap add dev tapB mode tap
ip netns add "$ns_st"
ip netns add "$ns_pr"
ip -n "$ns_ln" link add brS type bridge
ip -n "$ns_ln" link add brN type bridge
for side in st pr; do
  ns="$tag-$side"
  ip link add "$tag-${side}0" type veth peer name "$tag-${side}1"
  ip link set "$tag-${side}0" netns "$ns"
  ip link set "$tag-${side}1" netns "$ns_ln"
  ip -n "$ns" link set lo up
done
ip -n "$ns_ln" link set "$tag-st1" master brS up
ip -n "$ns_ln" link set tapA master brS up
ip -n "$ns_ln" link set "$tag-pr1" master brN up
ip -n "$ns_ln" link set tapB master brN up
ip -n "$ns_ln" link set brS up
ip -n "$ns_ln" link set brN up
ip -n "$ns_st" addr add "$STATION_IP/24" dev "$tag-st0"
ip -n "$ns_st" link set "$tag-st0" up
ip -n "$ns_pr" addr add "$PRESENTER_IP/24" dev "$tag-pr0"
ip -n "$ns_pr" link set "$tag-pr0" up

# 1 % of the frames in each direction, counted, on the presenter's side of the delayed link (tapB is the output
# towards the station and the input from it), so every frame meets one rule once.
ip netns exec "$ns_ln" nft -f - <<'EOF' || skip "no nftables bridge filtering in this kernel"
table bridge orvane_loss {
  chain forward {
    type filter hook forward priority 0; policy accept;
    oifname "tapB" numgen random mod 100 < 1 counter drop
    iifname "tapB" numgen random mod 100 < 1 counter drop
  }
}
EOF
dropped() {
  ip netns exec "$ns_ln" nft list table bridge orvane_loss | awk '/counter packets/ {
    for (i = 1; i < NF; i++) if ($i == "packets") n += $(i + 1) } END { print n + 0 }'
}

sw="$tmp/switch"
ip netns exec "$ns_ln" vde_switch --daemon --hub --tap tapA --sock "$sw" </dev/null >"$tmp/switch.log" 2>&1
for _ in $(seq 50); do [ -S "$sw/ctl" ] && break; sleep 0.1; done
[ -S "$sw/ctl" ] || { echo "$NAME: vde_switch did not start"; cat "$tmp/switch.log"; exit 1; }

# wirefilter reads commands from standard input and ends at its end: sleep keeps that open. Its shell writes its
# own process id, which leads the process group to end before the next delay.
filter_group=""
set_delay() {
  if [ -n "$filter_group" ]; then
    kill -- "-$filter_group" 2>/dev/null || true
    sleep 0.2
  fi
  rm -f "$tmp/filter.pid"
  ip netns exec "$ns_ln" setsid -f sh -c 'echo $$ >"$0"; sleep infinity | exec wirefilter -v "$1:tap://tapB" -d "$2"' \
    "$tmp/filter.pid" "$sw" "$1" </dev/null >"$tmp/filter.log" 2>&1
  for _ in $(seq 50); do [ -s "$tmp/filter.pid" ] && break; sleep 0.1; done
  filter_group="$(cat "$tmp/filter.pid")"
}

# The link's own round trip: a connection to a closed port is refused one round trip after it is asked for. The
# least of five, timed inside one shell of the presenter's namespace (a lost SYN costs a second).
link_rtt_ms() {
  ip netns exec "$ns_pr" bash -c '
    best=999999
    for _ in 1 2 3 4 5; do
      t0=${EPOCHREALTIME/./}
      { : 3<>"/dev/tcp/$0/9"; } 2>/dev/null
      ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
      [ "$ms" -lt "$best" ] && best=$ms
    done
    echo "$best"' "$STATION_IP"
}

# Starts an Xvfb on a display number of its own choosing; sets display to ":N". It runs where the test runs, in
# none of the test's namespaces: there it would not see the abstract sockets of the machine's other X servers and
# could take a number that is in use. The programs in the namespaces reach it through its socket file.
display=""
start_xvfb() {
  local fdfile="$tmp/display.$1"
  exec 5>"$fdfile"
  Xvfb -displayfd 5 -screen 0 "${W}x${H}x24" -noreset -nolisten tcp >/dev/null 2>&1 &
  xpids+=($!)
  echo "$!" >>"$tmp/xvfb.pids"
  exec 5>&-
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  [ -s "$fdfile" ] || { echo "$NAME: Xvfb did not start"; exit 1; }
  display=":$(head -1 "$fdfile")"
}
start_xvfb station
dst="$display"
start_xvfb presenter
dpr="$display"

mkdir -p "$tmp/station/config" "$tmp/station/run"
chmod 700 "$tmp/station/run"
ip netns exec "$ns_st" env DISPLAY="$dst" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$tmp/station/config" \
  XDG_CONFIG_DIRS="$tmp/station/xdg" XDG_RUNTIME_DIR="$tmp/station/run" "$BIN/OrvaneStation" --verbose \
  >"$tmp/station.log" 2>&1 &
station=$!
for _ in $(seq 100); do ip netns exec "$ns_st" ss -tln | grep -q ':9779 ' && break; sleep 0.1; done
if ! ip netns exec "$ns_st" ss -tln | grep -q ':9779 '; then
  echo "$NAME: station not listening"
  cat "$tmp/station.log"
  exit 1
fi

# The colour the station shows a third of the way across and two thirds down (clear of its label), RRGGBB.
station_colour() {
  import -display "$dst" -window root -crop "1x1+$((W / 3))+$((H * 2 / 3))" -depth 8 -format '%[hex:p{0,0}]' info: \
    2>/dev/null
}
near() { # RRGGBB RRGGBB: each channel within 24
  local a="$1" b="$2" i
  for i in 0 2 4; do
    local d=$((16#${a:i:2} - 16#${b:i:2}))
    [ "${d#-}" -le 24 ] || return 1
  done
}
# Milliseconds until the station shows the colour, or nothing after timeoutMs.
wait_shown() {
  local want="$1" timeout_ms="$2" t0="$EPOCHREALTIME" c ms
  while :; do
    c="$(station_colour || true)"
    ms=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
    if [ -n "$c" ] && near "$c" "$want"; then
      echo "$ms"
      return 0
    fi
    [ "$ms" -gt "$timeout_ms" ] && return 1
    sleep 0.02
  done
}
# Return takes the default button (Yes), Escape the No button.
answer_question() {
  local w key=Return
  [ "$1" = no ] && key=Escape
  w="$(DISPLAY="$dpr" xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | sort -n | tail -1 || true)"
  [ -n "$w" ] && DISPLAY="$dpr" xdotool windowfocus "$w" key --clearmodifiers "$key" 2>/dev/null || true
}

failures=0
check() { # condition message
  if ! eval "$1"; then
    echo "$NAME: FAIL ($case_label): $2"
    failures=$((failures + 1))
  fi
}

summary=()
run=0
for entry in "${CASES[@]}"; do
  run=$((run + 1))
  oneway="${entry%%:*}"
  answer=yes
  [[ "$entry" == *:* ]] && answer="${entry#*:}"
  rtt=$((2 * oneway))
  case_label="round trip ${rtt} ms, $answer"
  failures_before=$failures
  set_delay "$oneway"
  link_rtt="$(link_rtt_ms)"
  ip netns exec "$ns_ln" nft reset counters table bridge orvane_loss >/dev/null

  first=$(printf '%06X' $(((0x20A040 + run * 0x300000) & 0xFFFFFF)))
  DISPLAY="$dpr" xsetroot -solid "#$first"
  home="$tmp/presenter$run"
  mkdir -p "$home/config" "$home/run"
  chmod 700 "$home/run"
  log="$tmp/presenter$run.log"
  : >"$log"
  ip netns exec "$ns_pr" env DISPLAY="$dpr" QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" "$BIN/OrvanePresenter" --server "$STATION_IP" --fps 25 --connect --verbose \
    2>"$log" &
  presenter=$!

  # The decision line follows the question, once it is answered; a box just shown may not take the key yet.
  for _ in $(seq 200); do
    grep -q '^OrvanePresenter: reply time' "$log" && break
    grep -q 'prompt littleslow' "$log" && answer_question "$answer"
    sleep 0.2
  done
  decision="$(grep -m1 '^OrvanePresenter: reply time' "$log" || true)"
  if [ -z "$decision" ]; then
    check false "no reply-time decision within 40 s"
    cat "$log"
    kill -9 "$presenter" 2>/dev/null || true
    { wait "$presenter"; } 2>/dev/null || true
    continue
  fi
  read -r t window quality rate < <(sed -E \
    's/.*reply time ([0-9-]+) ms: send window ([0-9]+), quality ([0-9]+), frame rate ([0-9]+).*/\1 \2 \3 \4/' \
    <<<"$decision")
  asked=no
  grep -q 'prompt littleslow' "$log" && asked=yes

  # The presenter's table for the time it measured (the Screen page's rate is 25 here).
  if [ "$t" -le 50 ]; then want="no 12 95 25"
  elif [ "$t" -le 100 ]; then want="no 6 45 25"
  elif [ "$t" -le 400 ]; then want="yes 4 35 8"
  else want="yes 2 35 2"; fi
  check '[ "$asked $window $quality $rate" = "$want" ]' \
    "reply time $t ms gave question=$asked window=$window quality=$quality rate=$rate, the table says $want"
  # The probe needs at least the link's round trip; a lost segment adds a retransmission timeout or two.
  check '[ "$t" -ge $((link_rtt - 5)) ] && [ "$t" -le $((6 * rtt + 1000)) ]' \
    "reply time $t ms does not fit a link of ${link_rtt} ms round trip"

  # No ends the presenter, and its connection goes from the station.
  if [ "$asked $answer" = "yes no" ]; then
    for _ in $(seq 100); do kill -0 "$presenter" 2>/dev/null || break; sleep 0.1; done
    check '! kill -0 "$presenter" 2>/dev/null' "the presenter goes on after No"
    for _ in $(seq 100); do
      ip netns exec "$ns_st" ss -tn state established "( sport = :9779 )" | grep -q "$PRESENTER_IP" || break
      sleep 0.1
    done
    check '! ip netns exec "$ns_st" ss -tn state established "( sport = :9779 )" | grep -q "$PRESENTER_IP"' \
      "the station keeps the connection of a presenter that ended"
    check 'kill -0 "$station" 2>/dev/null' "the station ended"
    summary+=("$(printf '%4d ms (link %4d)  reply %4d ms  question %-3s  window %2d  quality %2d  rate %2d' \
      "$rtt" "$link_rtt" "$t" "$asked" "$window" "$quality" "$rate")  answered No: the presenter ended")
    { wait "$presenter"; } 2>/dev/null || true
    continue
  fi

  # Streaming: the first picture, then a change about every second, each shown at the station.
  shown=()
  if ms="$(wait_shown "$first" 20000)"; then shown+=("$ms"); else check false "no picture at the station"; fi
  for k in 1 2 3 4; do
    colour=$(printf '%06X' $(((0x2040C0 + run * 0x003000 + k * 0x301000) & 0xFFFFFF)))
    DISPLAY="$dpr" xsetroot -solid "#$colour"
    if ms="$(wait_shown "$colour" 15000)"; then
      shown+=("$ms")
    else
      check false "change $k not shown: streaming stopped"
    fi
    sleep 1
  done
  # The first statistics line after the decision covers the time since the program started; the second one is
  # the streaming rate itself.
  for _ in $(seq 150); do
    [ "$(sed -n '/^OrvanePresenter: reply time/,$p' "$log" | grep -c 'FPS=' || true)" -ge 2 ] && break
    sleep 0.1
  done
  fps="$(sed -n '/^OrvanePresenter: reply time/,$p' "$log" | grep -o 'FPS=[0-9.]*' | cut -d= -f2 | sed -n '2,$p' |
    tail -1)"
  fps="${fps:-0}"
  # At most one send window of frames per round trip, and never above the 25 the presenter was started with.
  limit=$(awk -v w="$window" -v r="$rtt" 'BEGIN { l = w * 1000 / r; if (l > 25) l = 25; printf "%.1f", l + 1 }')
  check 'awk -v f="$fps" -v l="$limit" "BEGIN { exit !(f > 0.5 && f <= l) }"' \
    "frame rate $fps after the decision, expected above 0.5 and at most $limit"
  check 'kill -0 "$presenter" 2>/dev/null' "the presenter ended"
  check 'kill -0 "$station" 2>/dev/null' "the station ended"
  check 'ip netns exec "$ns_st" ss -tn state established "( sport = :9779 )" | grep -q "$PRESENTER_IP"' \
    "the station's connection to the presenter is gone"
  retrans="$(ip netns exec "$ns_pr" ss -tin state established "( dport = :9779 )" |
    grep -o 'retrans:[0-9]*/[0-9]*' | cut -d/ -f2 || true)"
  summary+=("$(printf '%4d ms (link %4d)  reply %4d ms  question %-3s  window %2d  quality %2d  rate %2d' \
    "$rtt" "$link_rtt" "$t" "$asked" "$window" "$quality" "$rate")  $(printf \
    'FPS %5s  shown after %s ms  dropped %s  retransmitted %s' \
    "$fps" "$(IFS=/; echo "${shown[*]}")" "$(dropped)" "${retrans:-0}")")

  kill -9 "$presenter" 2>/dev/null || true
  { wait "$presenter"; } 2>/dev/null || true
  if [ "$failures" -gt "$failures_before" ]; then
    echo "--- presenter log ($case_label)"
    cat "$log"
  fi
done

echo "$NAME: round trip (measured)  reply time  decision  frames a second  change shown at the station  loss"
printf '  %s\n' "${summary[@]}"
if ! kill -0 "$station" 2>/dev/null; then
  echo "$NAME: the station ended"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || { echo "--- station log"; cat "$tmp/station.log"; }
[ "$failures" -eq 0 ] || { echo "$NAME: $failures failures"; exit 1; }
echo "$NAME: all cases passed"
