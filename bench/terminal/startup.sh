#!/usr/bin/env bash
# (c) Time from starting the terminal program to its first painted frame,
# from a fresh folder, offscreen; N runs (default 5), median printed.
#   bench/terminal/startup.sh [BUILD] [N]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$build/src/core/terminal/vorlick" "$dir/"
printf '[SCANNER]\nID=BENCH1\n[TCPIP]\nServer=127.0.0.1\nPort=9\n[DEBUG]\nLOGVERBOSE=1\n' > "$dir/vorlick.ini"
times=()
for _ in $(seq "$runs"); do
  rm -f "$dir/vorlick.err.txt"
  start=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen VORLICK_REGISTRY_DIR=$dir TMPDIR=$dir "$dir/vorlick" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 6000); do
    grep -q "First frame shown" "$dir/vorlick.err.txt" 2>/dev/null && break
    sleep 0.005
  done
  grep -q "First frame shown" "$dir/vorlick.err.txt" 2>/dev/null ||
    { echo "startup.sh: no first frame within 30 s (see $dir/vorlick.err.txt)" >&2; exit 1; }
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times+=($(( (end - start) / 1000000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to first frame: median ${sorted[$((runs / 2))]} ms over $runs runs (${times[*]} ms)"
