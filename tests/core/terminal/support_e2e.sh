#!/usr/bin/env bash
# A support file from a running terminal on a real window system (Xvfb): a
# host draws three screens, the last two over the first; "vorlickctl
# support" asks the terminal for the file. Unpacked, its stream replays
# into the host's picture exactly and, drawn as the form, into the form's
# picture region pixel for pixel; no protected value is anywhere in it and
# it is the owner's alone. Then, with the terminal stopped, the same
# command collects what is on disk and says what is missing.
#   support_e2e.sh VORLICK VORLICK-HOST VORLICKCTL WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../support/e2e_lib.sh"
program=$1 host=$2 ctl=$3 work=$4

need_tools xvfb-run xdotool unzip
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "SKIP: python3-pil is not installed"; exit 77; }
# The design size: the form fills the screen as the replay draws it.
rerun_in_xvfb SUPPORT_E2E_IN_XVFB 240x339x24 "$0" "$@"

terminal_folders "$work"
# Three batches: a screen on the background the terminal starts with (the
# first batch arrives before it shows itself connected), then text and a
# frame over it, then smoothed text and a triangle (the smoothing stays for
# the picture's later batches).
cat > "$work/screens.host" <<'HOST'
C
F 0x003080
P I 1 1  SUPPORT TEST
P N 1 3 first screen
3 1000 8000 12000 14000 2 3

F 0xC00000
P N 1 5 second batch
2 0 16000 24000 16000 3
H 0xE0E8F8
P I 1 7 inverse

S 1
1 2000 25000 smooth
4 15000 20000 20000 30000 22000 20000
P N 1 9 third batch
HOST
secret_admin='Adm1n#Secret'
secret_code='CodeKey-0f-the-site-Secret-42'
secret_scramble='e2e#Scr4mble'
printf 'AdminPassword=%s\nConfigCodeKey=%s\nScrambleKey=%s\n' \
  "$secret_admin" "$secret_code" "$secret_scramble" > "$work/terminal/vorlick-protected.ini"
chmod 600 "$work/terminal/vorlick-protected.ini"

run_host "$work/host.log" "$host" --key "$secret_scramble" --script "$work/screens.host" ||
  fail "the host did not start"

cp "$program" "$work/terminal/vorlick"
printf '[SCANNER]\nID=SUPP01\nAutodisconnect=600\nFullScreen=1\n[TCPIP]\nServer=127.0.0.1\nPort=%s\n' \
  "$port" > "$work/terminal/vorlick.ini"
export VORLICK_REGISTRY_DIR=$work/registry TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp
unset VORLICK_PROTECTED VORLICK_SCREEN_DPI VORLICK_FULLSCREEN
QT_QPA_PLATFORM=xcb "$work/terminal/vorlick" > "$work/terminal.out" 2>&1 &
terminal=$!
pids+=("$terminal")
wait_for 30 grep -q 'sent block 1' "$work/host.log" || fail "the terminal did not connect"
main=$(xdotool search --onlyvisible --name '^Marbeck Vorlick' | head -n1 || true)
[ -n "$main" ] || fail "no main window"
for block in 2 3; do
  xdotool windowfocus --sync "$main"
  xdotool type --delay 30 "b$block"
  xdotool key Return
  wait_for 10 grep -q "sent block $block" "$work/host.log" || fail "block $block was not sent"
done
sleep 1

# From the running terminal; under load the last batch may not have run
# yet: then the file holds two batches, and the next one three.
for attempt in 1 2 3 4 5; do
  answer=$("$ctl" support --dir "$work/terminal") || fail "vorlickctl support failed: $answer"
  [ "$(unzip -Z1 "$answer" | grep -c '^stream/0')" -ge 3 ] && break
  sleep 1
done
echo "support file: $answer"
case "$answer" in
  "$work/terminal/support-"[0-9]*-[0-9]*.zip) ;;
  *) fail "unexpected answer '$answer'" ;;
esac
[ "$(stat -c %a "$answer")" = 600 ] || fail "mode $(stat -c %a "$answer"), not 600"
for secret in "$secret_admin" "$secret_code" "$secret_scramble"; do
  if grep -aqF -- "$secret" "$answer"; then fail "the support file holds '$secret'"; fi
done
unzip -tq "$answer" || fail "unzip -t refuses the file"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$answer")
ls -R "$work/unpacked"
for f in README.txt version.txt system.txt settings.txt log/vorlick.err.txt form.png picture.png; do
  [ -s "$work/unpacked/$f" ] || fail "$f is missing or empty"
done
grep -q '^AdminPassword=set$' "$work/unpacked/settings.txt" || fail "settings: $(cat "$work/unpacked/settings.txt")"
grep -q 'replays into picture.png exactly' "$work/unpacked/README.txt" ||
  fail "the terminal's own check: $(cat "$work/unpacked/README.txt")"
[ "$(ls "$work/unpacked/stream" | wc -l)" -ge 3 ] || fail "fewer than three stream files"

# The replay command as the README gives it, then the same with --form.
replay=$(sed -n 's/^  vorlickctl replay //p' "$work/unpacked/README.txt")
[ -n "$replay" ] || fail "no replay command in the README"
(cd "$work/unpacked" && eval "\"$ctl\" replay $replay" > "$work/replay.out") || fail "replay failed"
(cd "$work/unpacked" && eval "\"$ctl\" replay --form ${replay/picture-replay.png/form-replay.png}" \
  > "$work/replay-form.out") || fail "replay --form failed"
region=$(sed -n 's/.* shows at \([0-9]*\),\([0-9]*\) size \([0-9]*\) x \([0-9]*\) in the display.*/\1 \2 \3 \4/p' \
  "$work/unpacked/README.txt")
[ -n "$region" ] || fail "no picture region in the README"
/usr/bin/python3 - "$work/unpacked" $region <<'PY' || fail "the replayed pictures differ"
import sys
from PIL import Image, ImageChops
folder, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:])
def rgb(name):
    return Image.open(f"{folder}/{name}").convert("RGB")
picture, replayed = rgb("picture.png"), rgb("picture-replay.png")
assert picture.size == replayed.size, (picture.size, replayed.size)
assert ImageChops.difference(picture, replayed).getbbox() is None, "picture differs"
form, drawn = rgb("form.png"), rgb("form-replay.png")
assert form.size == drawn.size, (form.size, drawn.size)
box = (x, y, x + w, y + h)
diff = ImageChops.difference(form.crop(box), drawn.crop(box)).getbbox()
assert diff is None, f"form region {box} differs at {diff}"
# Not a blank picture: the host's drawing is in it.
colours = len(set(form.crop(box).getdata()))
assert colours >= 4, f"only {colours} colours in the region"
print(f"form region {box}: {w * h} pixels equal, {colours} colours")
PY

# With the terminal stopped: what is on disk.
kill -TERM "$terminal"
wait "$terminal" 2>/dev/null || true
offline=$("$ctl" support --dir "$work/terminal" 2> "$work/offline.err") || fail "offline support failed"
echo "offline: $offline ($(cat "$work/offline.err"))"
[ -f "$answer" ] && [ "$offline" != "$answer" ] || fail "the first file was replaced"
[ "$(stat -c %a "$offline")" = 600 ] || fail "offline mode $(stat -c %a "$offline"), not 600"
listing=$(unzip -Z1 "$offline")
for f in README.txt settings.txt log/vorlick.err.txt; do
  grep -qx "$f" <<< "$listing" || fail "offline: $f is missing"
done
if grep -qE '^(form|picture)\.png$|^stream/' <<< "$listing"; then fail "offline: $listing"; fi
unzip -p "$offline" README.txt | grep -q 'no form.png' || fail "offline README: $(unzip -p "$offline" README.txt)"
for secret in "$secret_admin" "$secret_code" "$secret_scramble"; do
  if grep -aqF -- "$secret" "$offline"; then fail "the offline file holds '$secret'"; fi
done
echo "PASS"
