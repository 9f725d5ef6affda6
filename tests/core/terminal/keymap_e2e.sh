#!/usr/bin/env bash
# A key map on a real window system (Xvfb), keys pressed with xdotool: mapped
# keys (F13, Ctrl+F1, the XF86 key Tools, a built-in key given another
# message, a protected line over the file's) send their messages, swallowed
# keys send and type nothing, a character action types, and the keys the map
# does not name work as without it.
#   keymap_e2e.sh VORLICK VORLICK-HOST WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 host=$2 work=$3

need_tools xvfb-run xdotool xkbcomp
rerun_in_xvfb KEYMAP_E2E_IN_XVFB 480x640x24 "$0" "$@"

terminal_folders "$work"

printf 'C\nP N 1 1 Ready\n' > "$work/screens.host"
run_host "$work/host.log" "$host" --script "$work/screens.host" || fail "the host did not start"

cp "$program" "$work/terminal/vorlick"
printf '[SCANNER]\nID=KEYMAP\nF5isEscape=0\nAutodisconnect=600\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' \
  "$port" > "$work/terminal/vorlick.ini"
cat > "$work/terminal/keymap.ini" <<'MAP'
# a handheld whose function keys are F13 and up
F13=K#1
Ctrl+F1=K#U
F3=K#D
Tools=K#R
F14=
X=
F15=Char:=
F16=K#12
F17=K#99
MAP
printf 'AdminPassword=e2e-admin\n[KeyMap]\nF16=K#L\n' > "$work/protected.ini"
VORLICK_PROTECTED=$work/protected.ini VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp \
  XDG_RUNTIME_DIR=$work/tmp QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q 'sent block' "$work/host.log" || fail "the terminal did not connect"
main=$(xdotool search --onlyvisible --name '^Marbeck Vorlick' | head -n1 || true)
[ -n "$main" ] || fail "no main window"
log=$work/terminal/vorlick.err.txt
grep -q 'Key map: keymap.ini line 10 refused: names no action: unknown message "K#99"' "$log" ||
  fail "no log line for the refused line 10"
grep -q 'Key map: 8 keys mapped (keymap.ini 7, protected configuration 1)' "$log" ||
  fail "no log line with the keys mapped"
# The server's map has no F13 to F17: they get keys of their own, as on the
# handhelds that have them.
own_keys F13 F14 F15 F16 F17

xdotool windowfocus --sync "$main"
sleep 0.5
# "x" is swallowed: the input line gets "ab"; F15 types "=".
xdotool type --delay 50 axb
xdotool key --delay 50 F13 F14 ctrl+F1 F3 F2 XF86Tools F16 F17 F15 Up Escape Return
wait_for 10 grep -q 'input line' "$work/host.log" || fail "no input line reached the host"
got=$(said | grep -E '^(key|input line)' | sed 's/ (.*)$//' | tr '\n' '|')
want='key 1|key U|key D|key 2|key R|key L|key U|key C|input line: "ab="|'
[ "$got" = "$want" ] || fail "keys: got '$got', want '$want'"
echo "keymap: mapped, swallowed and unmapped keys as the map says ($got)"
