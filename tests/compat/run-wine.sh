#!/usr/bin/env bash
# Runs a cross-built test program under Wine on a private 240x320 X server.
#   run-wine.sh PREFIX WINE WINESERVER DIR --init        prepare a fresh prefix
#   run-wine.sh PREFIX WINE WINESERVER DIR PROGRAM ARGS  run PROGRAM from DIR
# The prefix belongs to these tests alone; callers run one program at a time.
set -euo pipefail
prefix=$1 wine=$2 server=$3 dir=$4
shift 4
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${VELMORA_INSIDE_X:-}" != 1 ]; then
  export VELMORA_INSIDE_X=1
  exec xvfb-run -a -s "-screen 0 240x320x24" "$0" "$prefix" "$wine" "$server" "$dir" "$@"
fi

cd "$dir"
if [ "$1" = --init ]; then
  [ -d "$prefix" ] && { "$server" -k || true; }
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  echo "run-wine: creating $prefix (the first start takes a while)"
  "$wine" wineboot --init
  # No window manager runs here: Wine must not wait for one.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
  "$server" -w
  exit 0
fi

rc=0
"$wine" "$@" || rc=$?
"$server" -k || true
exit $rc
