# Shared by the end-to-end test scripts (sourced): processes to stop at the
# end, waiting for a condition, showing logs on failure.
#   pids+=($!)                 stop this process when the script ends
#   wait_for SECONDS CMD...    true as soon as CMD succeeds, false at the limit
#   show_logs LABEL FILE ...   prints each file under "--- LABEL" (pairs)
# E2E_KILL_SIGNAL (default TERM) is the signal the processes get at the end.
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
show_logs() {
  while [ $# -ge 2 ]; do
    echo "--- $1"; cat "$2" 2>/dev/null || true
    shift 2
  done
}
