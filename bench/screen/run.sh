#!/usr/bin/env bash
# Runs the screen benchmark once and prints our path as a ratio of the
# direct-QPainter floor at factor 1 and 4 (target: at most 1.25).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
json=$(mktemp)
"$build/bench/screen/bench_screen" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def median(name):
    return runs[name + "_median"]["real_time"]
for f in (1, 4):
    ours, floor = median(f"OurPath/{f}"), median(f"DirectQPainter/{f}")
    print(f"factor {f}: ours {ours:.1f} us, floor {floor:.1f} us, ratio {ours / floor:.3f}")
s = runs["ScrambleHex_median"]
print(f"scramble+hex: {s['bytes_per_second'] / 1e6:.1f} MB/s")
PY
rm -f "$json"
