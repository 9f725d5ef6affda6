#!/usr/bin/env bash
# The host library's example program (docs/hostkit-example.cpp) against the
# real terminal under Xvfb: the terminal connects and identifies itself, the
# example's screen shows on it (its yellow box and its host button), and a
# function key, a tap on the host button and a scan reach the example as
# typed events.
#   hostkit_example_e2e.sh VORLICK HOSTKIT-EXAMPLE READERSYMBOL.SO WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 example=$2 adapter=$3 work=$4

need_tools xvfb-run xdotool import convert
rerun_in_xvfb HOSTKIT_E2E_IN_XVFB 240x340x24 "$0" "$@"

rm -rf "$work"
mkdir -p "$work/terminal" "$work/registry" "$work/tmp"
cp "$program" "$work/terminal/vorlick"
cp "$adapter" "$work/terminal/readersymbol.so"
mkfifo "$work/scanner.fifo"
printf 'Device=%s\n' "$work/scanner.fifo" > "$work/terminal/readersymbol.conf"

"$example" 0 'kit#key1' > "$work/example.log" 2>&1 &
pids+=($!)
fail() {
  echo "FAIL: $*"
  show_logs "example output" "$work/example.log" "terminal log" "$work/terminal/vorlick.err.txt"
  exit 1
}
said() { grep -q -- "$1" "$work/example.log"; }

wait_for 10 said 'listening on' || fail "the example did not start"
port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/example.log" | head -n1)
printf '[SCANNER]\nID=KIT001\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$port" > "$work/terminal/vorlick.ini"
printf '[Protected]\nScrambleKey=kit#key1\n' > "$work/protected.ini"

VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp VORLICK_PROTECTED=$work/protected.ini \
  QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
pids+=($!)

wait_for 30 said 'identification KIT001 vorlick ' || fail "no identification arrived as an event"
find_window() { window=$(xdotool search --onlyvisible --name '^Marbeck Vorlick$' 2>/dev/null | head -n1); [ -n "$window" ]; }
wait_for 20 find_window || fail "the terminal's window did not show"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT

# The screen: the yellow box over cells 2,10 to 29,13 (picture pixels 8,81 to
# 232,117; the form shows the picture from y = 22, stretched from 170 to 174
# rows), and the host button over rows 17 and 18 at the left.
pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
shown() {
  import -display "$DISPLAY" -window root "$work/shot.png" 2>/dev/null || return 1
  box=$(pixel $((X + 200)) $((Y + 22 + 112)))
  [ "$box" = "srgb(255,240,160)" ]
}
wait_for 20 shown || fail "the example's box is not on the screen (pixel: ${box:-none})"
echo "screen shown: box pixel $box"

xdotool windowfocus "$window" 2>/dev/null || true
sleep 0.3
xdotool key F4
wait_for 10 said 'key 4 (F4)' || fail "F4 did not arrive as a key event"

# The host button lies over picture rows 17 and 18, left of column 11.
xdotool mousemove $((X + 40)) $((Y + 22 + 150)) click 1
wait_for 10 said 'key 1 (F1)' || fail "the host button's tap did not arrive as a key event"

echo "4006381333931" > "$work/scanner.fifo"
wait_for 10 said 'barcode classified "4006381333931"' || fail "the scan did not arrive as a barcode event"
echo "--- example output"; cat "$work/example.log"
echo "PASS: the example's screen showed and a key, a button and a scan arrived as typed events"
