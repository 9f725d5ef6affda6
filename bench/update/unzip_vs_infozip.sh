#!/usr/bin/env bash
# vorlickctl unzip against Info-ZIP `unzip -o -q` on the same archives, whole
# process each, page cache warm (each archive is read once before timing):
#   tree   a deflated tree of about 200 MB of mixed text and binary
#   small  70,000 empty files in 70 folders
# Each case runs RUNS times (default 3), alternating the two programs; the
# figures are per run and the median ratio. vorlickctl flushes what it wrote
# before it ends (docs/unzip.md); Info-ZIP does not, so its figures leave the
# write-back to the kernel.
# Usage: unzip_vs_infozip.sh PATH/TO/vorlickctl [WORKDIR [RUNS [CASES]]]
#   CASES: "tree small" (default), or one of them.
set -euo pipefail
usage() { echo "usage: unzip_vs_infozip.sh PATH/TO/vorlickctl [WORKDIR [RUNS [tree|small|\"tree small\"]]]" >&2; exit 2; }
ctl=${1:-}
[ -x "$ctl" ] || usage
work=${2:-$(mktemp -d)}
runs=${3:-3}
cases=${4:-tree small}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
mkdir -p "$work"
trap '[ -z "${2:-}" ] && rm -rf "$work"' EXIT

make_tree() {
  mkdir -p "$work/tree-src"
  /usr/bin/python3 - "$work/tree-src" <<'PY'
import os, random, struct, sys
out = sys.argv[1]
rng = random.Random(20261215)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]
for part in range(4):
    d = os.path.join(out, "part%d" % part)
    os.makedirs(d, exist_ok=True)
    for i in range(24):
        with open(os.path.join(d, "text%02d.txt" % i), "w") as f:
            size = 0
            while size < 1_200_000:
                line = " ".join(words[rng.randrange(64) * rng.randrange(64) % len(words)]
                                for _ in range(rng.randint(4, 15))) + "\n"
                f.write(line)
                size += len(line)
    for i in range(12):
        with open(os.path.join(d, "records%02d.bin" % i), "wb") as f:
            f.write(b"".join(struct.pack("<4sIIHH", b"REC\0", r, rng.randrange(1000),
                                         rng.randrange(4), 0) for r in range(120_000)))
    for i in range(8):
        with open(os.path.join(d, "random%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(1_000_000))
PY
  (cd "$work/tree-src" && zip -q -6 -r ../tree.zip .)
}

make_small() {
  mkdir -p "$work/small-src"
  /usr/bin/python3 - "$work/small-src" <<'PY'
import os, sys
out = sys.argv[1]
for d in range(70):
    os.makedirs(os.path.join(out, "d%02d" % d), exist_ok=True)
    for i in range(1000):
        open(os.path.join(out, "d%02d" % d, "f%04d.txt" % i), "w").close()
PY
  (cd "$work/small-src" && zip -q -r ../small.zip .)
}

# Wall and CPU (user + system) seconds of one whole process.
timed() {
  local out=$1
  shift
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null; } 2>"$out"
}

for c in $cases; do
  case "$c" in
    tree) [ -f "$work/tree.zip" ] || make_tree ;;
    small) [ -f "$work/small.zip" ] || make_small ;;
    *) usage ;;
  esac
  zip=$work/$c.zip
  echo "$c: $(du -h "$zip" | cut -f1) archive, $(unzip -Z1 "$zip" | wc -l) entries," \
       "$(du -sh "$work/$c-src" | cut -f1) unpacked"
  cat "$zip" >/dev/null
  ratios=()
  for r in $(seq "$runs"); do
    rm -rf "$work/ours" "$work/infozip"
    timed "$work/ours.time" "$ctl" unzip "$zip" "$work/ours"
    timed "$work/infozip.time" unzip -o -q "$zip" -d "$work/infozip"
    diff -r "$work/ours" "$work/infozip" >/dev/null || { echo "$c: outputs differ" >&2; exit 1; }
    read -r ow ou os <"$work/ours.time"
    read -r iw iu is <"$work/infozip.time"
    ratio=$(awk -v a="$ow" -v b="$iw" 'BEGIN{printf "%.2f", a / b}')
    ratios+=("$ratio")
    awk -v r="$r" -v ow="$ow" -v oc="$(awk -v u="$ou" -v s="$os" 'BEGIN{print u+s}')" \
        -v iw="$iw" -v ic="$(awk -v u="$iu" -v s="$is" 'BEGIN{print u+s}')" 'BEGIN {
      printf "  run %d: vorlickctl %.3f s wall, %.3f s CPU; Info-ZIP %.3f s wall, %.3f s CPU;" \
             " ratio %.2f wall, %.2f CPU\n", r, ow, oc, iw, ic, ow / iw, oc / ic }'
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
  target=$([ "$c" = tree ] && echo 0.70 || echo 2.00)
  echo "$c: median ratio ours/Info-ZIP $median wall (target <= $target)"
done
rm -rf "$work/ours" "$work/infozip"
