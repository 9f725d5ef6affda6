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

if [ -z "${WIDESCREEN_IN_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
  if [ "$wm" = wm ]; then
    for tool in openbox xprop; do
      command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
  fi
  export WIDESCREEN_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 ${size}x24 -dpi $dpi" bash "$0" "$@"
fi

source "$(dirname "$0")/../../support/e2e_lib.sh"
if [ "$wm" = wm ]; then
  openbox --sm-disable > "$shots.openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "FAIL: the window manager did not start"; cat "$shots.openbox.log"; exit 1; }
fi
mkdir -p "$shots"
# The density and full screen come from the X server and vorlick.ini alone:
# the variables that would override them are not set.
unset VORLICK_SCREEN_DPI VORLICK_FULLSCREEN
QT_QPA_PLATFORM=xcb WIDESCREEN_DPI=$dpi VORLICK_TEST_SHOTS=$shots "$program"
