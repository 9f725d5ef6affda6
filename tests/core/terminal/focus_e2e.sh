#!/usr/bin/env bash
# A kiosk without a window manager (a bare X session): keys typed on the
# keyboard reach the input line from the first screen on, go to a dialog
# while it is open, and reach the input line again after the signature
# dialog and the setup dialog have closed. The pointer stays outside every
# window, so nothing but the terminal itself gives its windows the focus.
#   focus_e2e.sh VORLICK VORLICK-HOST WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 host=$2 work=$3

need_tools xvfb-run xdotool
rerun_in_xvfb FOCUS_E2E_IN_XVFB 480x640x24 "$0" "$@"

terminal_folders "$work"
# Types TEXT and Enter with the pointer away from every window; waits until
# the host has the input line.
type_line() {
  xdotool mousemove 470 630
  xdotool type --delay 50 "$1"
  xdotool key Return
  wait_for 10 bash -c "sed -n 's/^[0-9.]*:[0-9]* //p' '$work/host.log' | grep -qx 'input line: \"$1\"'" ||
    fail "the input line '$1' did not reach the host; it got: $(said | grep -E '^(key|input)' | tr '\n' '|')"
}

# Block 1 on identification, the next one on each message.
printf 'H 0xFFFFFF\nC\nP N 1 1 Ready\n\nX\n\nC\nP N 1 1 Signed\n\nC\nP N 1 1 Typed\n' \
  > "$work/screens.host"
run_host "$work/host.log" "$host" --script "$work/screens.host" || fail "the host did not start"

cp "$program" "$work/terminal/vorlick"
printf '[SCANNER]\nID=FOCUS1\nAutodisconnect=600\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$port" \
  > "$work/terminal/vorlick.ini"
xdotool mousemove 470 630
VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp \
  QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q 'sent block' "$work/host.log" || fail "the terminal did not connect"
sleep 0.5

# 1. Right after the first screen; the host answers with a signature request.
type_line abc
echo "first screen: typed keys reach the input line"

# 2. The signature dialog has the keys: Escape cancels it.
wait_for 10 bash -c "xdotool search --onlyvisible --name '^Signature input$' >/dev/null" ||
  fail "the signature dialog did not open"
xdotool key Escape
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Signature input$' >/dev/null" ||
  fail "Escape did not reach the signature dialog"
wait_for 10 bash -c "sed -n 's/^[0-9.]*:[0-9]* //p' '$work/host.log' | grep -q '^key C'" ||
  fail "the cancelled signature did not reach the host"
type_line def
echo "after the signature: typed keys reach the input line"

# 3. The setup dialog, opened with its button and closed with Escape.
xdotool mousemove 199 11 click 1
wait_for 10 bash -c "xdotool search --onlyvisible --name '^Marbeck$' >/dev/null" ||
  fail "the setup dialog did not open"
xdotool mousemove 470 630
sleep 0.5
xdotool key Escape
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Marbeck$' >/dev/null" ||
  fail "Escape did not reach the setup dialog"
type_line ghi
echo "after the setup dialog: typed keys reach the input line"
