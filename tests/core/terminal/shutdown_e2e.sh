#!/usr/bin/env bash
# The terminal as a process on a real window system (Xvfb): a termination
# request ends it within a second whatever dialog is open, with exit code 0
# and without storing anything; closing the main window while the setup
# dialog is open ends the program instead of leaving it without a main
# window; and the main window's title is exactly its caption.
#   shutdown_e2e.sh VORLICK VORLICK-HOST WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
E2E_KILL_SIGNAL=KILL
program=$1 host=$2 work=$3

need_tools xvfb-run xdotool xprop
rerun_in_xvfb SHUTDOWN_E2E_IN_XVFB 240x320x24 "$0" "$@"

rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL [$case]: $*"
  show_logs "terminal output" "$dir/terminal.out" "terminal log" "$dir/terminal/vorlick.err.txt"
  failures=$((failures + 1))
}
# The visible window whose title matches the pattern, into $window.
find_window() { window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1); [ -n "$window" ]; }
# A visible window of the terminal other than the main window.
other_window() { [ -n "$(xdotool search --onlyvisible --pid "$terminal" --name . | grep -v "^$main\$")" ]; }
click() {  # WINDOW X Y (inside the window)
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

start_host() {  # SCRIPT-TEXT
  printf '%b' "$1" > "$dir/screens.host"
  run_host "$dir/host.log" "$host" --script "$dir/screens.host" ||
    { fail "the host did not start"; return 1; }
}
start_terminal() {  # INI-TEXT
  mkdir -p "$dir/terminal" "$dir/registry" "$dir/tmp"
  chmod 700 "$dir/tmp"
  cp "$program" "$dir/terminal/vorlick"
  printf '%b' "$1" > "$dir/terminal/vorlick.ini"
  cp "$dir/terminal/vorlick.ini" "$dir/ini.before"
  VORLICK_REGISTRY_DIR=$dir/registry TMPDIR=$dir/tmp XDG_RUNTIME_DIR=$dir/tmp \
    QT_QPA_PLATFORM=xcb "$dir/terminal/vorlick" > "$dir/terminal.out" 2>&1 &
  terminal=$!
  pids+=("$terminal")
}
# A host with an empty screen and a terminal connected to it, with SCANNER
# as its [SCANNER] section; $main is its main window and X Y WIDTH HEIGHT
# its geometry, once it is up.
start_connected() {  # SCANNER-TEXT
  start_host 'C\n'
  start_terminal "[SCANNER]\n$1[TCPIP]\nServer=127.0.0.1\nPort=$port\n"
  wait_for 30 find_window '^Marbeck Vorlick' || fail "no main window"
  main=$window
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
# An unconfigured terminal whose "not configured" message the operator has
# confirmed, so that the setup dialog is open; $main is its main window.
start_confirmed_setup() {
  start_terminal "$unconfigured"
  wait_for 30 find_window '^Marbeck Vorlick' || fail "no main window"
  main=$window
  wait_for 10 other_window || fail "the message did not open"
  sleep 0.5
  local message
  message=$(xdotool search --onlyvisible --pid "$terminal" --name . | grep -v "^$main\$" | head -n1 || true)
  xdotool windowfocus --sync "$message" && xdotool key Return
  sleep 1
}
# Sends SIGTERM and expects the end within a second, exit code 0, and the
# settings file as it was.
expect_quick_end() {
  kill -TERM "$terminal"
  local start end
  start=$(date +%s%N)
  while kill -0 "$terminal" 2>/dev/null; do
    if (( ($(date +%s%N) - start) / 1000000 > 1000 )); then
      fail "still running 1 s after SIGTERM; windows: $(xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do printf '"%s" ' "$(xdotool getwindowname "$w")"; done)"
      kill -9 "$terminal"
      wait "$terminal" 2>/dev/null || true
      return
    fi
    sleep 0.02
  done
  end=$(date +%s%N)
  local rc=0
  wait "$terminal" || rc=$?
  echo "[$case] ended $(( (end - start) / 1000000 )) ms after SIGTERM, exit code $rc"
  [ "$rc" -eq 0 ] || fail "exit code $rc"
  cmp -s "$dir/ini.before" "$dir/terminal/vorlick.ini" || fail "vorlick.ini was changed"
}

unconfigured='[SCANNER]\nID=\n'

# 1. "Scanner not configured" is open.
case=message dir=$work/$case
start_terminal "$unconfigured"
wait_for 30 find_window '^Marbeck Vorlick' || fail "no main window"
sleep 1
expect_quick_end

# 2. The message was confirmed; the setup dialog (settings incomplete) is open.
case=setup dir=$work/$case
start_confirmed_setup
expect_quick_end

# 3. The same, and the operator closes the main window while the setup
#    dialog would refuse to close: the program ends, it does not live on
#    without its main window.
case=close-main dir=$work/$case
start_confirmed_setup
# The setup dialog stays on top: move it aside to reach the main window.
setup=$(xdotool search --onlyvisible --pid "$terminal" --name . | grep -v "^$main\$" | head -n1 || true)
xdotool windowmove --sync "$setup" 0 400 || true
eval "$(xdotool getwindowgeometry --shell "$main")"  # X Y WIDTH HEIGHT
click "$main" $((WIDTH - 12)) 11  # the close button of the title strip
wait_for 3 bash -c "! kill -0 $terminal 2>/dev/null" ||
  fail "still running after the main window was closed; windows: $(xdotool search --onlyvisible --name . | while read -r w; do printf '"%s" ' "$(xdotool getwindowname "$w")"; done)"
kill -9 "$terminal" 2>/dev/null || true
wait "$terminal" 2>/dev/null || true

# 4. The signature dialog is open (the host sent "X").
case=signature dir=$work/$case
mkdir -p "$dir"
start_host 'C\nX\n\nC\nP N 1 1 after\n'
start_terminal "[SCANNER]\nID=SIGX01\n[TCPIP]\nServer=127.0.0.1\nPort=$port\n"
wait_for 30 find_window '^Signature input' || fail "the signature dialog did not open"
# The main window's title is its caption, nothing appended.
find_window '^Marbeck Vorlick' || fail "no main window"
title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([^)]*) = "\(.*\)"$/\1/p')
[ "$title" = "Marbeck Vorlick" ] || fail "main window title '$title', expected 'Marbeck Vorlick'"
sleep 0.5
expect_quick_end

# 5. The on-screen keyboard is open.
case=keyboard dir=$work/$case
mkdir -p "$dir"
start_connected "ID=KEYB01\nVirtKB=1\n"
click "$main" $((WIDTH - 40)) 211  # the keyboard button beside the input line
wait_for 10 other_window || fail "the keyboard did not open"
expect_quick_end

# 6. The manual barcode dialog is open (the input line's menu, "Barcodeinput").
case=barcode dir=$work/$case
mkdir -p "$dir"
start_connected "ID=MANU01\n"
xdotool mousemove --window "$main" 60 211 click 3  # the input line's menu
sleep 0.5
xdotool key Down Down Return  # "Exit application", "Barcodeinput"
wait_for 10 other_window || fail "the barcode dialog did not open"
expect_quick_end

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
