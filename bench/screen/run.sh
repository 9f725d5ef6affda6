#!/usr/bin/env bash
# Runs the screen benchmark once and prints our path as a ratio of two
# direct-QPainter floors at factor 1 and 4: each row as one glyph run, and one
# drawText call per character cell (target at factor 4: at most 1.0 of the
# drawText floor).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
json=$(mktemp)
"$build/bench/screen/bench_screen" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def median(name):
    return runs[name + "_median"]["real_time"]
for f in (1, 4):
    ours = median(f"OurPath/{f}")
    run, cell = median(f"DirectQPainter/{f}"), median(f"DrawTextPerCell/{f}")
    print(f"factor {f}: ours {ours:.1f} us; glyph-run floor {run:.1f} us, ratio {ours / run:.3f}; "
          f"drawText floor {cell:.1f} us, ratio {ours / cell:.3f}")
s = runs["ScrambleHex_median"]
print(f"scramble+hex: {s['bytes_per_second'] / 1e6:.1f} MB/s")
PY
rm -f "$json"
