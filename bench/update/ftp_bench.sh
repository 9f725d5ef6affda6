#!/usr/bin/env bash
# Download throughput of `vorlickctl ftpget` against curl: the same file from
# the same pyftpdlib server on 127.0.0.1, alternating, in one run. Reports
# each program's best time and the ratio of the throughputs (ours / curl).
#
#   bench/update/ftp_bench.sh VORLICKCTL [SIZE_MB] [ROUNDS]
#
# Defaults: 200 MB, 5 rounds each; the best of each counts, since the
# machine may be shared. Needs /usr/bin/python3 with pyftpdlib, and curl.
set -euo pipefail
vorlickctl=${1:?usage: ftp_bench.sh VORLICKCTL [SIZE_MB] [ROUNDS]}
size_mb=${2:-200}
rounds=${3:-5}

# Files live in memory when /dev/shm allows, so that the disk's writeback
# (shared with whatever else runs) does not drown the network path measured.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm)
else
  work=$(mktemp -d)
fi
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/update/CE" "$work/out"
head -c "${size_mb}M" /dev/urandom >"$work/root/update/CE/bench.bin"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -u bench -P bench-pw -d "$work/root" \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
printf 'bench-pw\n' >"$work/password"
printf 'machine 127.0.0.1 login bench password bench-pw\n' >"$work/netrc"

now() { date +%s%N; }
ours() {
  "$vorlickctl" ftpget --port "$port" --user bench --password-file "$work/password" \
    127.0.0.1 bench.bin "$work/out/ours.bin" >/dev/null 2>"$work/ours.log"
}
theirs() {
  curl -s --netrc-file "$work/netrc" -o "$work/out/curl.bin" \
    "ftp://127.0.0.1:$port/update/CE/bench.bin"
}

best_ours=0
best_curl=0
for round in $(seq "$rounds"); do
  for who in ours theirs; do
    rm -f "$work/out/"*.bin
    t0=$(now)
    $who
    t=$(($(now) - t0))
    if [ $who = ours ]; then
      cmp -s "$work/out/ours.bin" "$work/root/update/CE/bench.bin" || { echo "ftpget: wrong data"; exit 1; }
      [ $best_ours = 0 ] || [ $t -lt $best_ours ] && best_ours=$t
    else
      cmp -s "$work/out/curl.bin" "$work/root/update/CE/bench.bin" || { echo "curl: wrong data"; exit 1; }
      [ $best_curl = 0 ] || [ $t -lt $best_curl ] && best_curl=$t
    fi
    echo "round $round $who: $((t / 1000000)) ms"
  done
done

awk -v mb="$size_mb" -v o="$best_ours" -v c="$best_curl" 'BEGIN {
  printf "file: %d MB, best of each\n", mb
  printf "vorlickctl ftpget: %.0f ms, %.0f MB/s\n", o / 1e6, mb * 1e9 / o
  printf "curl:              %.0f ms, %.0f MB/s\n", c / 1e6, mb * 1e9 / c
  r = c / o
  printf "throughput ratio ftpget/curl: %.2f x (target >= 0.90 x): %s\n", r, (r >= 0.9 ? "met" : "NOT met")
}'
