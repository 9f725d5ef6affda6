#!/usr/bin/env bash
# Download time of `vorlickctl ftpget` against curl followed by `sync -f` on
# its file (ftpget makes its file durable before it returns; this gives curl
# the same durability): the same file from the same FTP server on 127.0.0.1,
# alternating, in one run. Reports each one's best time and the ratio
# ftpget / (curl + sync).
#
#   bench/update/ftp_bench.sh VORLICKCTL [SIZE_MB] [ROUNDS] [SERVER]
#
# SERVER is pyftpdlib (default; needs /usr/bin/python3 with pyftpdlib) or
# vsftpd (needs /usr/sbin/vsftpd: `apt-get install vsftpd` as root; its
# service need not run, the script starts its own instance as the calling
# user). Defaults: 200 MB, 5 rounds each; the best of each counts, since the
# machine may be shared. Needs curl.
set -euo pipefail
usage="usage: ftp_bench.sh VORLICKCTL [SIZE_MB] [ROUNDS] [pyftpdlib|vsftpd]"
vorlickctl=${1:?$usage}
size_mb=${2:-200}
rounds=${3:-5}
kind=${4:-pyftpdlib}
case $kind in
  pyftpdlib) ;;
  vsftpd)
    [ -x /usr/sbin/vsftpd ] || { echo "no /usr/sbin/vsftpd: install it with apt-get install vsftpd" >&2; exit 2; } ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

# Files live in memory when /dev/shm allows, so that the disk's writeback
# (shared with whatever else runs) does not drown the network path measured.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm)
else
  work=$(mktemp -d)
fi
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/update/CE" "$work/out"
head -c "${size_mb}M" /dev/urandom >"$work/root/update/CE/bench.bin"
chmod -R a+rX "$work"
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
user=bench
password=bench-pw
if [ "$kind" = pyftpdlib ]; then
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -u "$user" -P "$password" -d "$work/root" \
    >"$work/server.log" 2>&1 &
else
  # Anonymous, read-only, running as the calling user (no chroot, no
  # privilege change), passive ports of its own choosing; in the
  # foreground so that the script can stop it.
  user=anonymous
  password=bench@example.com
  cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
write_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
vsftpd_log_file=$work/server.log
CONF
  /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/server.log" 2>&1 &
fi
server=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
printf '%s\n' "$password" >"$work/password"
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$work/netrc"

now() { date +%s%N; }
ours() {
  "$vorlickctl" ftpget --port "$port" --user "$user" --password-file "$work/password" \
    127.0.0.1 bench.bin "$work/out/ours.bin" >/dev/null 2>"$work/ours.log"
}
theirs() {
  curl -s --netrc-file "$work/netrc" -o "$work/out/curl.bin" \
    "ftp://127.0.0.1:$port/update/CE/bench.bin"
  sync -f "$work/out/curl.bin"
}

best_ours=0
best_curl=0
for round in $(seq "$rounds"); do
  for who in ours theirs; do
    rm -f "$work/out/"*.bin
    t0=$(now)
    $who
    t=$(($(now) - t0))
    if [ $who = ours ]; then
      cmp -s "$work/out/ours.bin" "$work/root/update/CE/bench.bin" || { echo "ftpget: wrong data"; exit 1; }
      [ $best_ours = 0 ] || [ $t -lt $best_ours ] && best_ours=$t
    else
      cmp -s "$work/out/curl.bin" "$work/root/update/CE/bench.bin" || { echo "curl: wrong data"; exit 1; }
      [ $best_curl = 0 ] || [ $t -lt $best_curl ] && best_curl=$t
    fi
    echo "round $round $who: $((t / 1000000)) ms"
  done
done

awk -v mb="$size_mb" -v kind="$kind" -v o="$best_ours" -v c="$best_curl" 'BEGIN {
  printf "file: %d MB from %s, best of each\n", mb, kind
  printf "vorlickctl ftpget: %.0f ms, %.0f MB/s\n", o / 1e6, mb * 1e9 / o
  printf "curl + sync -f:    %.0f ms, %.0f MB/s\n", c / 1e6, mb * 1e9 / c
  r = o / c
  printf "time ratio ftpget / (curl + sync): %.2f x (target <= 1.00 x): %s\n", r, (r <= 1.0 ? "met" : "NOT met")
}'
