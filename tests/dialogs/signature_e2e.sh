#!/usr/bin/env bash
# A customer signs on a real window: under Xvfb the terminal gets "X" from a
# vorlick-host script, the pointer (xdotool) draws a stroke on the signature
# dialog and presses OK; the host saves the signature it receives, and the
# picture must be black along the stroke. At the end of the run the terminal
# has written its message file with the dialog's texts.
#   signature_e2e.sh VORLICK VORLICK-HOST WORKDIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e_lib.sh"
program=$1 host=$2 work=$3

need_tools xvfb-run xdotool
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "SKIP: python3-pil is not installed"; exit 77; }
rerun_in_xvfb SIGNATURE_E2E_IN_XVFB 240x320x24 "$0" "$@"

rm -rf "$work"
mkdir -p "$work/terminal" "$work/registry" "$work/tmp" "$work/signatures"
cp "$program" "$work/terminal/vorlick"
printf 'C\nX\n\nC\n' > "$work/screens.host"

run_host "$work/host.log" "$host" --key 'e2e#key' --script "$work/screens.host" \
  --signatures "$work/signatures" || fail "the host did not start"
printf '[SCANNER]\nID=SIGN01\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$port" > "$work/terminal/vorlick.ini"
printf '[Protected]\nScrambleKey=e2e#key\n' > "$work/protected.ini"

VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp VORLICK_PROTECTED=$work/protected.ini \
  QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
terminal=$!
pids+=("$terminal")

find_dialog() { window=$(xdotool search --onlyvisible --name '^Signature input$' 2>/dev/null | head -n1); [ -n "$window" ]; }
wait_for 30 find_dialog || fail "the signature dialog did not open"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
echo "signature dialog at $X,$Y size ${WIDTH}x$HEIGHT"

# The signing area lies between the 22-pixel title strip and the 49-pixel
# button panel. One stroke from (40,100) to (200,100) of the area, moved in
# steps as a stylus does.
y=$((Y + 22 + 100))
xdotool mousemove "$((X + 40))" "$y"
sleep 0.2
xdotool mousedown 1
for x in $(seq 50 10 200); do
  xdotool mousemove "$((X + x))" "$y"
  sleep 0.02
done
xdotool mouseup 1
sleep 0.2
# OK: the right half of the button panel.
xdotool mousemove "$((X + WIDTH * 3 / 4))" "$((Y + HEIGHT - 49 + 24))" click 1

wait_for 30 grep -q 'signature saved' "$work/host.log" || fail "no signature arrived at the host"
saved=$(grep 'signature saved' "$work/host.log" | head -n1)
echo "host: $saved"
picture=${saved##*, }
[ -f "$picture" ] || fail "the host's picture file $picture is missing"

/usr/bin/python3 - "$picture" "$WIDTH" "$((HEIGHT - 22 - 49))" <<'PY' || fail "the picture is not the stroke"
import sys
from PIL import Image
image = Image.open(sys.argv[1])
width, height = int(sys.argv[2]), int(sys.argv[3])
print("picture:", image.format, image.size, image.mode)
assert image.format == "BMP", image.format
assert image.size == (width, height), (image.size, (width, height))
rgb = image.convert("RGB")
def black(x, y):
    return rgb.getpixel((x, y)) == (0, 0, 0)
# Black along the stroke (2 pixels wide, around row 100)...
missing = [x for x in range(42, 199) if not any(black(x, y) for y in range(98, 103))]
assert not missing, "no ink at x=%s" % missing[:10]
# ...white above and below it, inside the frame.
stray = [(x, y) for x in range(2, width - 2) for y in list(range(2, 90)) + list(range(111, height - 2))
         if black(x, y)]
assert not stray, "ink outside the stroke at %s" % stray[:10]
print("stroke found from x=42 to x=198 at row 100")
PY

# The terminal ends cooperatively and writes its message file then.
kill -TERM "$terminal"
wait_for 20 bash -c "! kill -0 $terminal 2>/dev/null" || fail "the terminal did not end"
msg=$work/terminal/vorlick-uk.MSG
[ -f "$msg" ] || fail "no message file written at the end of the run"
grep -q $'^102\t0002000\tF\\*\tSignature input\r$' "$msg" || fail "the message file lacks the dialog's caption"
grep -q $'^100\t0001000\t_\\*\tBase form=' "$msg" || fail "the message file lacks the base form's header"
echo "PASS: signature drawn with the pointer reached the host"
