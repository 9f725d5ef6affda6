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
  openbox --sm-disable > "$shots.openbox.log" 2>&1 &
  pids+=($!)
  wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || {
    echo "FAIL: the window manager did not start on $DISPLAY" \
      "(openbox $(kill -0 "${pids[-1]}" 2>/dev/null && echo runs || echo ended))"
    xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 || true
    cat "$shots.openbox.log"
    exit 1
  }
fi
mkdir -p "$shots"
# The density and full screen come from the X server and vorlick.ini alone:
# the variables that would override them are not set.
unset VORLICK_SCREEN_DPI VORLICK_FULLSCREEN
QT_QPA_PLATFORM=xcb WIDESCREEN_DPI=$dpi VORLICK_TEST_SHOTS=$shots "$program"
