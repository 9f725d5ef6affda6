#!/bin/bash
# The relay at scale: a plain host, vorlick-relay and a swarm of simulated
# terminals on the loopback. For each N: every terminal identifies, gets a
# session and sends a few messages; all go away; all come back, resume, are
# shown their screen again and send a few more. Prints the relay's memory
# per session, messages per second and resume times.
#
#   bench/relay/run.sh [BUILD] [N...]      (default: build 1000 10000)
#
# The relay needs a descriptor per session and one more per connected
# terminal: the limit is raised with prlimit for the three programs, to the
# hard limit where raising that is not allowed (no CAP_SYS_RESOURCE).
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)
swarm=$build/bench/relay/relay_swarm
relay=$build/tools/vorlick-relay/vorlick-relay
for f in "$swarm" "$relay"; do
  [ -x "$f" ] || { echo "run.sh: $f missing: build with -DVORLICK_BENCH=ON and the tools first" >&2; exit 1; }
done
messages=${MESSAGES:-5}
limit=$((4 * ${sizes[-1]} + 1024))
[ $limit -lt 4096 ] && limit=4096
if ! prlimit --nofile=$limit:$limit true 2>/dev/null; then
  hard=$(ulimit -Hn)
  echo "run.sh: cannot raise the descriptor limit to $limit here; using the hard limit $hard"
  limit=$hard
fi
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

port_of() {  # FILE: waits for "listening on N" and prints N
  for _ in $(seq 100); do
    p=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$1" | head -1)
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.1
  done
  echo "run.sh: no port in $1:" >&2; cat "$1" >&2; exit 1
}

for n in "${sizes[@]}"; do
  prlimit --nofile=$limit:$limit "$swarm" --host 0 >"$work/host.out" 2>&1 &
  pids+=($!)
  hostport=$(port_of "$work/host.out")
  prlimit --nofile=$limit:$limit "$relay" --host 127.0.0.1:$hostport --port 0 --bind 127.0.0.1 \
    --max-sessions $((n + 100)) >"$work/relay.out" 2>&1 &
  relaypid=$!
  pids+=($relaypid)
  relayport=$(port_of "$work/relay.out")
  echo "== $n sessions (relay pid $relaypid, port $relayport; host port $hostport)"
  prlimit --nofile=$limit:$limit "$swarm" --swarm "$relayport" "$n" "$messages" "$relaypid"
  echo "relay log: $(grep -c ': started for' "$work/relay.out") started, $(grep -c ': resumed from' "$work/relay.out") resumed, $(grep -c 'away; the host' "$work/relay.out") away"
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
done
