#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs one of them.
#   fuzz/run.sh TARGET [SECONDS]    e.g. fuzz/run.sh fuzz_screen 600
# The corpus grows in build-fuzz/corpus/TARGET, seeded from fuzz/*/corpus
# of the target's folder; crashes are written to build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/run.sh TARGET [SECONDS]}
seconds=${2:-600}
build=$root/build-fuzz
VORLICK_BUILD_DIR=$build "$root/scripts/build" -DVORLICK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
bin=$(find "$build/fuzz" -type f -name "$target" -perm -u+x | head -n1)
[ -n "$bin" ] || { echo "fuzz/run.sh: no fuzz target '$target' (see fuzz/*/CMakeLists.txt)" >&2; exit 2; }
corpus=$build/corpus/$target
mkdir -p "$corpus" "$build/artifacts"
seed=$(dirname "$(grep -rl "$target" "$root"/fuzz/*/CMakeLists.txt | head -n1)")/corpus
[ -d "$seed" ] && cp -n "$seed"/* "$corpus"/ 2>/dev/null || true
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/" "$corpus"
