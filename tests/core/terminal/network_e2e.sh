#!/usr/bin/env bash
# The terminal in a network namespace of its own (as root): with no network
# adapter up, loopback alone, it is not taken for a missing network: it
# reaches a host on loopback and closes the idle connection as usual; an
# adapter that comes up without an address of its own is no network: black,
# "No network" in the log, also while the connection rests closed for
# idleness. Prints how long the black took after the adapter came up.
#   network_e2e.sh VORLICK VORLICK-HOST WORKDIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: network_e2e.sh VORLICK VORLICK-HOST WORKDIR" >&2
  exit 2
fi
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 host=$2 work=$3

need_tools xvfb-run unshare ip
if [ -z "${NETWORK_E2E_IN_NETNS:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: a network namespace of its own needs root"; exit 77; }
  unshare -n true 2>/dev/null || { echo "SKIP: no network namespaces here"; exit 77; }
  export NETWORK_E2E_IN_NETNS=1
  exec unshare -n bash "$0" "$@"
fi
rerun_in_xvfb NETWORK_E2E_IN_XVFB 240x320x24 bash "$0" "$@"

ip link set lo up
terminal_folders "$work"
run_host "$work/host.log" "$host" || fail "the host did not start"
cp "$program" "$work/terminal/vorlick"
printf '[SCANNER]\nID=NETW01\nAutodisconnect=2\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' "$port" \
  > "$work/terminal/vorlick.ini"
log=$work/terminal/vorlick.err.txt
VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp \
  QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
pids+=($!)

echo "addresses: $(ip -br -4 addr | tr '\n' ';')"
wait_for 30 grep -q 'NETW01' "$work/host.log" ||
  fail "no adapter up: the terminal did not reach the host on loopback"
# Passes that find no network neither close for idleness nor send.
wait_for 30 grep -q 'Idle for 2 s' "$log" ||
  fail "no adapter up: the connection was not closed for idleness (taken for no network?)"
grep -q 'No network' "$log" && fail "no adapter up was taken for no network"
sleep 1  # resting now

# An adapter comes up without an address: the network is missing.
before=$(date +%H:%M:%S.%3N)
ip link add nv0 type veth peer name nv1
ip link set nv1 up
ip link set nv0 up
wait_for 30 grep -q 'No network' "$log" || fail "an adapter without an address is not black"
black=$(grep -m1 'No network' "$log" | sed 's/^[0-9.]* \([0-9:.]*\):.*/\1/')
ms() { IFS=:. read -r h m s z <<< "$1"; echo $(((10#$h * 3600 + 10#$m * 60 + 10#$s) * 1000 + 10#$z)); }
echo "adapter up at $before, black at $black: $(($(ms "$black") - $(ms "$before"))) ms"
echo "PASS"
