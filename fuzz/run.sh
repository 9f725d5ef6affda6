#!/usr/bin/env bash
# Builds one fuzz target with clang (build-fuzz/; only that target and the
# libraries it links) and runs it.
#   fuzz/run.sh TARGET [SECONDS]    e.g. fuzz/run.sh fuzz_screen 600
# Targets: fuzz_screen, fuzz_unzip, fuzz_ftp. The corpus grows in
# build-fuzz/corpus/TARGET, seeded from the target's seed folder (the ZIP
# target from the real archives in tests/data/zip); the target's dictionary
# is used when there is one; crashes are written to build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: fuzz/run.sh fuzz_screen|fuzz_unzip|fuzz_ftp [SECONDS]" >&2; exit 2; }
target=${1:-}
seconds=${2:-600}
case "$target" in
  fuzz_screen) seed=$root/fuzz/screen/corpus; dict="" ;;
  fuzz_unzip) seed=$root/tests/data/zip; dict=$root/fuzz/update/unzip.dict ;;
  fuzz_ftp) seed=$root/fuzz/update/ftp_corpus; dict=$root/fuzz/update/ftp.dict ;;
  *) usage ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
command -v clang++ >/dev/null || { echo "fuzz/run.sh: clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2; exit 1; }
build=${VORLICK_FUZZ_BUILD_DIR:-$root/build-fuzz}
gen=()
command -v ninja >/dev/null && [ ! -f "$build/Makefile" ] && gen=(-G Ninja)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
echo "fuzz/run.sh: building $target in $build" >&2
cmake -S "$root" -B "$build" "${gen[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLICK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "$target" -j"$(nproc)" >/dev/null
bin=$(find "$build/fuzz" -type f -name "$target" -perm -u+x | head -n1)
[ -n "$bin" ] || { echo "fuzz/run.sh: $target was not built (see fuzz/*/CMakeLists.txt)" >&2; exit 1; }
corpus=$build/corpus/$target
mkdir -p "$corpus" "$build/artifacts"
find "$seed" -maxdepth 1 -type f ! -name '*.md' -exec cp -n {} "$corpus"/ \;
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/")
[ -n "$dict" ] && args+=(-dict="$dict")
echo "fuzz/run.sh: $target for ${seconds}s, corpus $corpus ($(ls "$corpus" | wc -l) inputs)" >&2
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
exec "$bin" "${args[@]}" "$corpus"
