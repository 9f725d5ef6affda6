#!/usr/bin/env bash
# Runs the wide-screen form test on an X server of one handheld's size and
# density (Xvfb's -dpi), with or without a window manager.
#   widescreen_test.sh TEST-PROGRAM WIDTHxHEIGHT DPI nowm|wm SHOTS-DIR
set -euo pipefail
if [ $# -ne 5 ] || { [ "$4" != wm ] && [ "$4" != nowm ]; }; then
  echo "usage: widescreen_test.sh TEST-PROGRAM WIDTHxHEIGHT DPI nowm|wm SHOTS-DIR" >&2
  exit 2
fi
program=$1 size=$2 dpi=$3 wm=$4 shots=$5

source "$(dirname "$0")/../../support/e2e_lib.sh"
need_tools xvfb-run
if [ "$wm" = wm ]; then need_tools openbox xprop; fi
rerun_in_xvfb WIDESCREEN_IN_XVFB "${size}x24 -dpi $dpi" bash "$0" "$@"

if [ "$wm" = wm ]; then
  # Started again when it ends without having come up (seen once under load).
  wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
  wm_runs() { kill -0 "$wm_pid" 2>/dev/null; }
  for attempt in 1 2 3; do
    openbox --sm-disable > "$shots.openbox.log" 2>&1 &
    wm_pid=$!
    pids+=($wm_pid)
    wait_for 30 eval 'wm_up || ! wm_runs' || true
    if wm_runs && wm_up; then break; fi
    echo "window manager, attempt $attempt on $DISPLAY: did not come up" \
      "($(wm_runs && echo runs || echo ended)):"
    cat "$shots.openbox.log"
    kill "$wm_pid" 2>/dev/null || true
    [ "$attempt" != 3 ] || { echo "FAIL: the window manager did not start on $DISPLAY"; exit 1; }
  done
fi
mkdir -p "$shots"
# The density and full screen come from the X server and vorlick.ini alone:
# the variables that would override them are not set.
unset VORLICK_SCREEN_DPI VORLICK_FULLSCREEN
QT_QPA_PLATFORM=xcb WIDESCREEN_DPI=$dpi WIDESCREEN_WM=$wm VORLICK_TEST_SHOTS=$shots "$program"
