# Sourced by the shell tests: free_port -t (TCP) or free_port -u (UDP) prints a port nobody listens on.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    ss -Hln "$1" "( sport = :$p )" | grep -q . || { echo "$p"; return; }
  done
}
