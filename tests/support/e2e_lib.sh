# Shared by the end-to-end test scripts (sourced): the tools a test needs,
# its own X server, a terminal's folders, processes to stop at the end,
# waiting for a condition, showing logs on failure.
#   need_tools TOOL...         skips the test (exit 77) when a tool is missing
#   rerun_in_xvfb MARKER SCREEN CMD...
#                              runs CMD (the script again) inside a fresh X
#                              server of SCREEN ("WxHxD", more Xvfb options
#                              may follow) unless the variable MARKER says it
#                              runs in one already
#   terminal_folders DIR       a fresh DIR with terminal/, registry/, tmp/
#   fail MESSAGE               says FAIL, shows $work/host.log and the
#                              terminal's log, exits 1 (a script may define
#                              its own after sourcing this)
#   said                       what $work/host.log holds, without peers
#   run_host LOG HOST [ARG...] starts the scripted host HOST (vorlick-host)
#                              on a free loopback port with ARGs, its output
#                              in LOG; sets port; false when it did not start
#   pids+=($!)                 stop this process when the script ends
#   wait_for SECONDS CMD...    true as soon as CMD succeeds, false at the limit
#   show_logs LABEL FILE ...   prints each file under "--- LABEL" (pairs)
# E2E_KILL_SIGNAL (default TERM) is the signal the processes get at the end.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}
rerun_in_xvfb() {
  local marker=$1 screen=$2
  shift 2
  [ -n "${!marker:-}" ] && return 0
  need_tools xvfb-run
  export "$marker=1"
  # -noreset: the server otherwise starts anew each time its last client
  # goes, and a program that connects just then can be turned away (a window
  # manager started beside a polling xprop once could not open the display
  # of a running server); keys a test gives a map stay too.
  exec xvfb-run -a -s "-screen 0 $screen -noreset" "$@"
}
terminal_folders() {
  rm -rf "$1"
  mkdir -p "$1/terminal" "$1/registry" "$1/tmp"
  chmod 700 "$1/tmp"
}
fail() {
  echo "FAIL: $*"
  show_logs "host log" "$work/host.log" "terminal log" "$work/terminal/vorlick.err.txt"
  exit 1
}
said() { sed -n 's/^[0-9.]*:[0-9]* //p' "$work/host.log"; }
run_host() {
  local log=$1 program=$2
  shift 2
  "$program" --bind 127.0.0.1 --port 0 "$@" > "$log" 2>&1 &
  pids+=($!)
  wait_for 10 grep -q 'listening on' "$log" || return 1
  port=$(sed -n 's/.*listening on \([0-9]*\).*/\1/p' "$log" | head -n1)
}
pids=()
e2e_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "-${E2E_KILL_SIGNAL:-TERM}" "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
}
trap e2e_cleanup EXIT
wait_for() {
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Gives each keysym named (six at most) a key of its own on the X server
# (the keys FK13 to FK18, which have spare symbols), so that xdotool presses
# it as it is. Otherwise xdotool maps a key to it for the moment of the press,
# and a client busy elsewhere reads that map too late: the key is lost (seen
# on a loaded machine). Needs $work.
own_keys() {
  local script="" code=13 sym dump
  for sym in "$@"; do
    script+="s/key <FK$code> {[^}]*}/key <FK$code> { [ $sym ] }/;"
    code=$((code + 1))
  done
  xkbcomp -xkb "$DISPLAY" - 2>/dev/null | sed "$script" > "$work/keys.xkb"
  xkbcomp "$work/keys.xkb" "$DISPLAY" 2>/dev/null || true
  dump=$(xkbcomp -xkb "$DISPLAY" - 2>/dev/null)
  for sym in "$@"; do
    grep -qE "\[ *$sym *\]" <<< "$dump" || fail "could not give $sym a key of its own on $DISPLAY"
  done
}
show_logs() {
  while [ $# -ge 2 ]; do
    echo "--- $1"; cat "$2" 2>/dev/null || true
    shift 2
  done
}
