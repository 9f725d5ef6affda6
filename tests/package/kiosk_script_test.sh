#!/usr/bin/env bash
# The Wayland kiosk session script with a stand-in terminal that ends as the
# table says, run after run: an update restart (75) starts it again at once,
# a crash after a pause, a normal end or a refused second start ends the
# session with that status.
#   kiosk_script_test.sh SCRIPT WORKDIR
set -euo pipefail
script=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
cp "$script" "$work/vorlick-kiosk"
cat > "$work/vorlick" <<'STUB'
#!/usr/bin/env bash
# Ends with the next status of the list; "crash" kills itself.
dir=$(dirname "$0")
n=$(($(cat "$dir/runs" 2>/dev/null || echo 0) + 1))
echo "$n" > "$dir/runs"
echo "$VORLICK_RESTART_EXIT_STATUS $QT_QPA_PLATFORM $*" >> "$dir/seen"
next=$(sed -n "${n}p" "$dir/plan")
[ "$next" = crash ] && kill -SEGV $$
exit "$next"
STUB
chmod +x "$work/vorlick"

fails=0
# plan (one end per run) | status of the script | runs | at least seconds
while IFS='|' read -r plan want_status want_runs min_seconds; do
  rm -f "$work/runs" "$work/seen"
  tr ' ' '\n' <<<"$plan" > "$work/plan"
  start=$(date +%s%N)
  set +e
  env -u QT_QPA_PLATFORM timeout 30 "$work/vorlick-kiosk" --flag 2>"$work/err"
  status=$?
  set -e
  seconds=$((($(date +%s%N) - start) / 1000000000))
  runs=$(cat "$work/runs")
  if [ "$status" != "$want_status" ] || [ "$runs" != "$want_runs" ] || [ "$seconds" -lt "$min_seconds" ]; then
    echo "FAIL: plan '$plan': status $status (want $want_status), $runs runs (want $want_runs), ${seconds} s"
    cat "$work/err"
    fails=$((fails + 1))
  else
    echo "ok: plan '$plan': status $status after $runs runs"
  fi
done <<'TABLE'
0|0|1|0
1|1|1|0
75 75 0|0|3|0
crash 0|0|2|2
75 crash 1|1|3|2
TABLE
# What each run was given.
grep -qx '75 wayland;xcb --flag' "$work/seen" || { echo "FAIL: run environment: $(cat "$work/seen")"; fails=$((fails + 1)); }
[ "$fails" = 0 ]
