#!/usr/bin/env bash
# Keys and scans through a real window system (Xvfb): every key of the key
# table, pressed with xdotool, reaches the host as the table says (the X11
# Clear key included, which Qt reports as Delete); and 50 scans through the
# FIFO scanner adapter all reach the host, in order, while another program's
# window holds the keyboard focus.
#   input_e2e.sh VORLICK VORLICK-HOST READERSYMBOL.SO WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 host=$2 adapter=$3 work=$4

need_tools xvfb-run xdotool xmessage xkbcomp
rerun_in_xvfb INPUT_E2E_IN_XVFB 480x640x24 "$0" "$@"

terminal_folders "$work"

printf 'C\nP N 1 1 Ready\n' > "$work/screens.host"
run_host "$work/host.log" "$host" --script "$work/screens.host" || fail "the host did not start"

cp "$program" "$work/terminal/vorlick"
cp "$adapter" "$work/terminal/readersymbol.so"
mkfifo "$work/scan.fifo"
echo "Device=$work/scan.fifo" > "$work/terminal/readersymbol.conf"
printf '[SCANNER]\nID=INPUT1\nF5isEscape=0\nAutodisconnect=600\nSendBIDClassification=0\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$port" \
  > "$work/terminal/vorlick.ini"
VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp \
  QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q 'sent block' "$work/host.log" || fail "the terminal did not connect"
main=$(xdotool search --onlyvisible --name '^Marbeck Vorlick' | head -n1 || true)
[ -n "$main" ] || fail "no main window"

# 1. Keys. Home moves the cursor in the input line; Clear must not delete
#    there but reach the host.
own_keys Clear  # not in the server's map
xdotool windowfocus --sync "$main"
sleep 0.5
xdotool type --delay 50 abc
xdotool key --delay 50 Home Clear Left Up Right Down Escape \
  F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Return
wait_for 10 grep -q 'input line' "$work/host.log" || fail "no input line reached the host"
got=$(said | grep -E '^(key|input line)' | sed 's/ (.*)$//' | tr '\n' '|')
want='key C|key L|key U|key R|key D|key C|key 1|key 2|key 3|key 4|key 5|key 6|key 7|key 8|key 9|key 10|key 11|key 12|input line: "abc"|'
[ "$got" = "$want" ] || fail "keys: got '$got', want '$want'"
echo "keys: all $(echo "$want" | tr -cd '|' | wc -c) messages as the key table says"

# 2. Scans while another program's window has the focus.
xmessage -geometry 200x60+0+0 "another program" &
pids+=($!)
wait_for 10 bash -c "xdotool search --onlyvisible --name '^xmessage$' >/dev/null" ||
  fail "xmessage did not open"
other=$(xdotool search --onlyvisible --name '^xmessage$' | head -n1 || true)
xdotool windowfocus --sync "$other"
sleep 0.5
for i in $(seq -w 1 50); do echo "SCAN$i" > "$work/scan.fifo"; done
wait_for 20 bash -c "[ \$(sed -n 's/^[0-9.]*:[0-9]* //p' '$work/host.log' | grep -c '^barcode') -ge 50 ]" ||
  fail "$(said | grep -c '^barcode') of 50 scans reached the host"
got=$(said | grep '^barcode' | tr '\n' '|')
want=$(for i in $(seq -w 1 50); do printf 'barcode: "SCAN%s"|' "$i"; done)
[ "$got" = "$want" ] || fail "scans out of order: $got"
echo "scans: 50 of 50 in order while another window had the focus"
