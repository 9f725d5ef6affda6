#!/usr/bin/env bash
# A Wayland kiosk: the program under the kiosk compositor cage (headless
# output, software rendering) as its only client, started by the session
# script the package installs beside it. It identifies at a host,
# draws the host's screens full screen (the fill covers the display area,
# the window the whole output, in screenshots taken with grim), a scan
# written to the FIFO scanner adapter reaches the host and is answered with
# a new screen, a second start is refused by the running terminal, the
# signature pad covers the output, and a termination request ends it within
# a second with the dialog open. A beep, which this display
# cannot ring, is said in the log.
#   wayland_e2e.sh VORLICK VORLICK-KIOSK VORLICK-HOST READERSYMBOL.SO PYTHON3 WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 kiosk=$2 host=$3 adapter=$4 python=$5 logs=$6

need_tools cage grim setpriv "$python"
"$python" -c 'import PIL' 2>/dev/null || { echo "SKIP: $python has no PIL (python3-pil)"; exit 77; }
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
  { echo "SKIP: Qt's Wayland platform plugin is not installed (qt6-wayland)"; exit 77; }

# The compositor refuses to run as root: as root, the compositor, the
# terminal and grim run as nobody, in a folder nobody can reach.
as_user=()
if [ "$(id -u)" = 0 ]; then
  id nobody >/dev/null 2>&1 || { echo "SKIP: running as root and there is no user nobody"; exit 77; }
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
work=$(mktemp -d /tmp/vorlick-wayland.XXXXXX)
chmod 755 "$work"
mkdir -p "$logs"
finish() {
  e2e_cleanup
  cp "$work"/*.log "$work"/shots/*.png "$work/terminal/vorlick.err.txt" "$logs/" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  show_logs "host log" "$work/host.log" "terminal log" "$work/terminal/vorlick.err.txt" \
    "compositor and program output" "$work/cage.log"
  exit 1
}

# Block 1 on identification, block 2 on the first scan, a signature request
# on the second.
printf 'H 0xFF8000\nC\nP N 1 1 WAYLAND\nB 1\n\nH 0x00C000\nC\nP N 1 1 SCANNED\n\nX\n' \
  > "$work/screens.host"
run_host "$work/host.log" "$host" --script "$work/screens.host" || fail "the host did not start"

mkdir -p "$work/terminal" "$work/registry" "$work/runtime" "$work/shots"
chmod 700 "$work/runtime"
cp "$program" "$work/terminal/vorlick"
cp "$kiosk" "$work/terminal/vorlick-kiosk"
cp "$adapter" "$work/terminal/readersymbol.so"
mkfifo "$work/scan.fifo"
echo "Device=$work/scan.fifo" > "$work/terminal/readersymbol.conf"
printf '[SCANNER]\nID=WAYLA1\nFullScreen=1\nAutodisconnect=600\nSendBIDClassification=0\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' \
  "$port" > "$work/terminal/vorlick.ini"
[ ${#as_user[@]} -eq 0 ] || chown -R nobody "$work/terminal" "$work/registry" "$work/runtime" \
  "$work/shots" "$work/scan.fifo"

export XDG_RUNTIME_DIR=$work/runtime VORLICK_REGISTRY_DIR=$work/registry
# -d: no decorations; -r: the output turned to portrait, as on a handheld.
# An unturned headless output would also work for the program, but this
# compositor then hands a window that covers it straight to the output, and
# screen captures keep showing the last composed frame.
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
  "${as_user[@]}" cage -d -r -- "$work/terminal/vorlick-kiosk" > "$work/cage.log" 2>&1 &
pids+=($!)
cage_pid=$!
wait_for 30 grep -q 'identification' "$work/host.log" || fail "the terminal did not identify"
wait_for 10 grep -q 'sent block 1' "$work/host.log" || fail "the host sent no screen"
display=$(cd "$work/runtime" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1)
[ -n "$display" ] || fail "the compositor opened no socket"
session_pid=$(pgrep -n -P "$cage_pid" || true)
terminal_pid=$(pgrep -n -x vorlick -P "${session_pid:-0}" || true)
[ -n "$terminal_pid" ] || fail "no terminal process under the compositor"

# The screenshot FILE shows the colour RRGGBB over the display area and the
# terminal's window over the whole output.
check_shot() {
  local shot=$1 colour=$2
  "$python" - "$shot" "$colour" <<'EOF'
import sys
from PIL import Image
shot, colour = sys.argv[1], tuple(int(sys.argv[2][i:i + 2], 16) for i in (0, 2, 4))
im = Image.open(shot).convert("RGB")
w, h = im.size
px = im.load()
rows = [y for y in range(h) if sum(px[x, y] == colour for x in range(0, w, 4)) * 4 >= w * 0.9]
if not rows:
    sys.exit(f"no row of the {w}x{h} screenshot is filled with the host's colour")
top, bottom = rows[0], rows[-1]
# The fill: one band of rows, whole width, with nothing but the text on it.
band = bottom - top + 1
if len(rows) < band * 0.9 or band < h // 2:
    sys.exit(f"the host's colour fills {len(rows)} rows between {top} and {bottom} of {h}")
left = min(x for x in range(w) if px[x, (top + bottom) // 2] == colour)
right = max(x for x in range(w) if px[x, (top + bottom) // 2] == colour)
if left > 0 or right < w - 1:
    sys.exit(f"the host's colour spans x {left}..{right} of {w}")
# The compositor's black background shows nowhere outside the display area.
for y in list(range(0, top)) + list(range(bottom + 1, h)):
    for x in range(w):
        if px[x, y] == (0, 0, 0) and (y < 2 or y > h - 3 or x < 2 or x > w - 3):
            sys.exit(f"the compositor's background shows at ({x},{y}): the window does not cover the output")
print(f"{shot}: {w}x{h}, host colour over rows {top}..{bottom}, full width")
EOF
}
shoot() {
  local name=$1 colour=$2
  for _ in $(seq 20); do
    (cd "$work" && WAYLAND_DISPLAY=$display "${as_user[@]}" grim "$work/shots/$name.png") 2>>"$work/cage.log" &&
      check_shot "$work/shots/$name.png" "$colour" > "$work/check.out" 2>&1 && { cat "$work/check.out"; return 0; }
    sleep 0.5
  done
  fail "screenshot $name: $(cat "$work/check.out" 2>/dev/null)"
}

# 1. The first screen, full screen.
shoot first FF8000
echo "first screen: drawn full screen"

# 2. A scan through the FIFO adapter; the host answers with a new screen,
#    which must be drawn too (not only the first frame).
echo 4006381333931 > "$work/scan.fifo"
wait_for 10 bash -c "sed -n 's/^[0-9.]*:[0-9]* //p' '$work/host.log' | grep -qx 'barcode: \"4006381333931\"'" ||
  fail "the scan did not reach the host; it got: $(said | tr '\n' '|')"
wait_for 10 grep -q 'sent block 2' "$work/host.log" || fail "the host did not answer the scan"
shoot scanned 00C000
echo "scan: reached the host and its answer was drawn"

# 3. The first screen's beep: no bell on Wayland, said once in the log (and
#    the session script had Qt choose Wayland over X).
[ "$(grep -c 'Beeps are silent' "$work/terminal/vorlick.err.txt")" = 1 ] ||
  fail "the silent beep was not logged once"
echo "beep: the missing bell is logged"

# 4. A second start of the same program folder is refused.
set +e
WAYLAND_DISPLAY=$display QT_QPA_PLATFORM=wayland timeout 20 "${as_user[@]}" \
  "$work/terminal/vorlick" > "$work/second.log" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "a second start ended with $rc instead of 1"
grep -q 'Second start refused' "$work/terminal/vorlick.err.txt" ||
  fail "the second start was not refused by the running terminal"
kill -0 "$terminal_pid" 2>/dev/null || fail "the running terminal ended at the second start"
echo "second start: refused, the first goes on"

# 5. A dialog: the signature pad, asked for after a second scan, covers
#    the output.
covered() {
  "$python" - "$1" <<'EOF'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
px = im.load()
points = [(x, y) for x in range(0, w, 4) for y in range(0, h, 4)]
white = sum(px[p] == (255, 255, 255) for p in points)
if white < len(points) * 0.8:
    sys.exit(f"the signature pad covers {100 * white // len(points)} % of the output")
EOF
}
echo 4006381333948 > "$work/scan.fifo"
wait_for 10 grep -q 'sent block 3' "$work/host.log" || fail "the host did not answer the second scan"
shown=
for _ in $(seq 20); do
  (cd "$work" && WAYLAND_DISPLAY=$display "${as_user[@]}" grim "$work/shots/signature.png") \
    2>>"$work/cage.log" && covered "$work/shots/signature.png" > "$work/check.out" 2>&1 &&
    { shown=1; break; }
  sleep 0.5
done
[ -n "$shown" ] || fail "signature dialog: $(cat "$work/check.out")"
echo "signature dialog: covers the output"

# 6. A termination request ends it within a second, the dialog open.
start=$(date +%s%N)
kill -TERM "$terminal_pid"
for _ in $(seq 200); do kill -0 "$terminal_pid" 2>/dev/null || break; sleep 0.01; done
took=$((($(date +%s%N) - start) / 1000000))
! kill -0 "$terminal_pid" 2>/dev/null || fail "still running ${took} ms after SIGTERM"
[ "$took" -le 1000 ] || fail "SIGTERM took ${took} ms"
echo "termination: ended in ${took} ms"
wait_for 5 bash -c "! kill -0 $cage_pid 2>/dev/null" || fail "the session did not end with the terminal"
echo "session: ended with the terminal"
