#!/usr/bin/env bash
# vorlickctl unzip against Info-ZIP `unzip -o -q` on the same deflated archive
# of about 50 MB of mixed text and binary; whole process, one run each.
# Usage: unzip_vs_infozip.sh PATH/TO/vorlickctl [WORKDIR]
set -euo pipefail
ctl=${1:?usage: unzip_vs_infozip.sh PATH/TO/vorlickctl [WORKDIR]}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
trap '[ -z "${2:-}" ] && rm -rf "$work"' EXIT

if [ ! -f "$work/mixed.zip" ]; then
  mkdir -p "$work/src"
  /usr/bin/python3 - "$work/src" <<'PY'
import os, random, struct, sys
out = sys.argv[1]
rng = random.Random(20261215)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(4000)]
for i in range(24):
    path = os.path.join(out, "text%02d.txt" % i)
    with open(path, "w") as f:
        size = 0
        while size < 1_200_000:
            line = " ".join(words[rng.randrange(64) * rng.randrange(64) % len(words)]
                            for _ in range(rng.randint(4, 15))) + "\n"
            f.write(line)
            size += len(line)
for i in range(12):
    path = os.path.join(out, "records%02d.bin" % i)
    with open(path, "wb") as f:
        f.write(b"".join(struct.pack("<4sIIHH", b"REC\0", r, rng.randrange(1000), rng.randrange(4), 0)
                         for r in range(120_000)))
for i in range(8):
    path = os.path.join(out, "random%02d.bin" % i)
    with open(path, "wb") as f:
        f.write(rng.randbytes(1_000_000))
PY
  (cd "$work/src" && zip -q -6 -r ../mixed.zip .)
fi
echo "archive: $(du -h "$work/mixed.zip" | cut -f1) packed, $(du -sh "$work/src" | cut -f1) unpacked"

rm -rf "$work/ours" "$work/infozip"
# Wall time and CPU time (user + system) of each whole process. On a busy
# machine the CPU times are the steadier figure.
TIMEFORMAT='%R %U %S'
{ time "$ctl" unzip "$work/mixed.zip" "$work/ours" >/dev/null; } 2>"$work/ours.time"
{ time unzip -o -q "$work/mixed.zip" -d "$work/infozip"; } 2>"$work/infozip.time"
diff -r "$work/ours" "$work/infozip" >/dev/null || { echo "outputs differ" >&2; exit 1; }
read -r ow ou os <"$work/ours.time"
read -r iw iu is <"$work/infozip.time"
awk -v ow="$ow" -v oc="$(awk -v u="$ou" -v s="$os" 'BEGIN{print u+s}')" \
    -v iw="$iw" -v ic="$(awk -v u="$iu" -v s="$is" 'BEGIN{print u+s}')" 'BEGIN {
  printf "vorlickctl unzip: %.3f s wall, %.3f s CPU\n", ow, oc
  printf "Info-ZIP unzip:   %.3f s wall, %.3f s CPU\n", iw, ic
  printf "ratio ours/Info-ZIP: %.2f wall, %.2f CPU (target <= 1.00)\n", ow / iw, oc / ic }'
