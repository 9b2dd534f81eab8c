# Sourced by the shell tests: free_port -t (TCP) or free_port -u (UDP) prints a port no socket uses. It picks below
# the system's ephemeral range (32768 and up), where the other tests' outgoing connections take their ports, so the
# port is still free when the test binds it a moment later.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    ss -Han "$1" "( sport = :$p )" | grep -q . || { echo "$p"; return; }
  done
}
