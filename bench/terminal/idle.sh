#!/usr/bin/env bash
# Wake-ups and CPU of an idle terminal: the real program under Xvfb (or
# offscreen without it) connected to vorlick-host's demo, nothing happening.
#   connected    the host's first screen shown, the connection open
#   idle-closed  the connection closed for idleness (Autodisconnect), nothing
#                queued: the indicator is white
# Wake-ups are the voluntary plus involuntary context switches of all the
# program's threads (/proc/PID/task/*/status) over the window, per second,
# followed by the threads that woke (name from /proc, wake-ups a second);
# CPU is user plus system time (/proc/PID/stat), in seconds per minute.
# Each window starts 12 s after its state was reached: after the first
# paint, and after the text cursor has stopped blinking (10 s without input).
#   bench/terminal/idle.sh [BUILD] [SECONDS]     (default: build/, 30 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
window=${2:-30}
term=$build/src/core/terminal/vorlick
host=$build/tools/vorlick-host/vorlick-host
[ -x "$term" ] && [ -x "$host" ] && [[ "$window" =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: bench/terminal/idle.sh [BUILD] [SECONDS]  (needs BUILD/src/core/terminal/vorlick and vorlick-host)" >&2; exit 2; }
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

if command -v Xvfb >/dev/null; then
  for n in $(seq 40 99); do [ -e /tmp/.X11-unix/X$n ] || { display=:$n; break; }; done
  Xvfb "$display" -screen 0 240x320x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
  shown="Xvfb $display"
else
  export QT_QPA_PLATFORM=offscreen
  shown="offscreen (no Xvfb)"
fi

"$host" --port 0 --demo >"$dir/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$dir/host.log" && break; sleep 0.05; done
port=$(sed -n 's/^listening on //p' "$dir/host.log")
[ -n "$port" ] || { echo "idle.sh: vorlick-host did not start" >&2; exit 1; }

# Sum of context switches of all threads, and CPU ticks, of process $1.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}'
}
ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
# One line per thread of process $1: id, name, context switches.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr -c '[:alnum:]_.:\n-' '_' <"$t/comm" 2>/dev/null)" \
      "$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null)"
  done
}

measure() {  # name pid
  local a b c d
  threads "$2" >"$dir/threads.before"
  a=$(switches "$2"); c=$(ticks "$2")
  sleep "$window"
  b=$(switches "$2"); d=$(ticks "$2")
  threads "$2" >"$dir/threads.after"
  awk -v n="$1" -v s=$((b - a)) -v t=$((d - c)) -v w="$window" -v hz="$(getconf CLK_TCK)" \
      -v rss="$(awk '/^VmRSS/ {print $2}' /proc/"$2"/status)" 'BEGIN {
    printf "%-12s %7.1f wake-ups/s  %6.3f s CPU per minute  RSS %d MB\n", n, s / w, t / hz * 60 / w, rss / 1024 }'
  # Threads that woke in the window, busiest first.
  awk -v w="$window" 'NR == FNR {before[$1] = $3; next}
    ($1 in before) && $3 > before[$1] {printf "%s %.1f\n", $2, ($3 - before[$1]) / w}' \
    "$dir/threads.before" "$dir/threads.after" | sort -k2,2 -rn |
    awk '{line = line sep $1 " " $2; sep = ", "} END {print "             by thread: " (line == "" ? "none" : line)}'
}

run() {  # name autodisconnect-seconds wait-for
  local d=$dir/$1
  mkdir -p "$d"
  cp "$term" "$d/"
  printf '[SCANNER]\nID=IDLE01\nAutodisconnect=%s\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$2" "$port" >"$d/vorlick.ini"
  local before
  before=$(grep -c 'disconnected' "$dir/host.log" || true)
  VORLICK_REGISTRY_DIR=$d "$d/vorlick" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 600); do
    case "$3" in
      connected) grep -q 'sent screen' "$dir/host.log" && break ;;
      closed) [ "$(grep -c 'disconnected' "$dir/host.log" || true)" -gt "$before" ] && break ;;
    esac
    sleep 0.1
  done
  sleep 12  # settle: first paint, timers started, the cursor's rest
  measure "$1" "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

echo "idle terminal, $shown, ${window}s windows"
run connected 3600 connected
run idle-closed 5 closed
