#!/usr/bin/env bash
# The Debian packages as an administrator and a host developer get them:
# built by CPack from this build tree, their contents listed, checked by
# lintian, unpacked into a scratch root and run from there; the systemd user
# unit checked too; the example host built against the unpacked development
# package and run against the terminal.
# Usage: package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/vorlick_*.deb)
dev=$(ls "$work"/out/vorlick-dev_*.deb)
echo "packages: $deb $dev"

# Contents and modes.
dpkg-deb -c "$deb" >"$work/contents"
for path in ./opt/vorlick/vorlick ./opt/vorlick/vorlickctl ./opt/vorlick/vorlick-host \
            ./opt/vorlick/vorlick-relay ./usr/bin/vorlick-relay ./usr/share/doc/vorlick/relay.md \
            ./opt/vorlick/readersymbol.so ./opt/vorlick/vorlick-protected.ini \
            ./opt/vorlick/vorlick-kiosk \
            ./etc/vorlick/vorlick-protected.ini ./usr/share/doc/vorlick/changelog.gz \
            ./usr/bin/vorlickctl ./usr/bin/vorlick-host ./usr/share/applications/vorlick.desktop \
            ./usr/lib/systemd/user/vorlick.service ./usr/share/doc/vorlick/README.md \
            ./usr/share/doc/vorlick/copyright; do
  grep -q " $path\( \|$\)" "$work/contents" || fail "$path is not in the package"
done
grep " ./etc/vorlick/vorlick-protected.ini" "$work/contents" | grep -q "^-rw-r-----" ||
  fail "the protected configuration file is not mode 640"
grep -q "BHTLib" "$work/contents" && fail "the device-library test double is in the package"

# Metadata: dependencies found from the linked libraries, the conffile.
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "Depends lacks the Qt libraries: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -e "$deb" "$work/control"
grep -qx "/etc/vorlick/vorlick-protected.ini" "$work/control/conffiles" || fail "no conffile"
[ -x "$work/control/postinst" ] || fail "no postinst"

# lintian: errors fail the test, except the program folder in /opt, which is
# where this package puts its writable program folder by design. (Its
# warnings: no manual pages yet; the protected file is 640 on purpose.)
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --allow-root --suppress-tags dir-or-file-in-opt "$deb" >"$work/lintian" 2>&1 || true
  if grep -q "^E:" "$work/lintian"; then cat "$work/lintian"; fail "lintian reports errors"; fi
  echo "lintian: $(grep -c '^W:' "$work/lintian" || true) warnings"
fi

# Unpacked into a scratch root and run from there (the links in usr/bin
# point to /opt/vorlick, which is not this root).
dpkg-deb -x "$deb" "$work/root"
[ "$(readlink "$work/root/usr/bin/vorlickctl")" = /opt/vorlick/vorlickctl ] || fail "usr/bin/vorlickctl link"
out=$("$work/root/opt/vorlick/vorlickctl" sysinfo --version "$work/root/opt/vorlick/vorlick") ||
  fail "vorlickctl sysinfo from the scratch root"
echo "$out" | grep -q "^version number :[1-9]" || fail "the packaged terminal has no version: $out"
"$work/root/opt/vorlick/vorlickctl" doctor --dir "$work/root/opt/vorlick" >"$work/doctor" || true
grep -q "^OK    scanner    adapter $work/root/opt/vorlick/readersymbol.so loads" "$work/doctor" ||
  { cat "$work/doctor"; fail "the packaged scanner adapter does not load"; }

# The user unit: valid, and its restart rules are the documented ones.
unit="$work/root/usr/lib/systemd/user/vorlick.service"
if command -v systemd-analyze >/dev/null; then
  sed "s#/opt/vorlick/vorlick#$work/root/opt/vorlick/vorlick#" "$unit" >"$work/vorlick.service"
  mkdir -m 700 "$work/rt"
  # verify reports unparsable lines on standard error but still exits 0.
  XDG_RUNTIME_DIR="$work/rt" systemd-analyze verify --user "$work/vorlick.service" >"$work/verify" 2>&1 &&
    [ ! -s "$work/verify" ] || { cat "$work/verify"; fail "systemd-analyze verify"; }
fi
grep -qx "Restart=on-abnormal" "$unit" || fail "the unit does not restart after a crash"
grep -qx "RestartForceExitStatus=75" "$unit" || fail "the unit does not restart after an update"

# Removal keeps what the terminal wrote into its folder; purge removes it,
# and the group once no file uses it. The package's own script runs on the
# scratch root (DPKG_ROOT), after dpkg would have removed the packaged files.
[ -x "$work/control/postrm" ] || fail "no postrm"
etc=$work/root/etc
data=$work/root/opt/vorlick
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$etc/passwd"
printf 'root:*:1::::::\n' >"$etc/shadow"
printf 'root:x:0:\nvorlick:x:4242:\n' >"$etc/group"
printf 'root:*::\nvorlick:!::\n' >"$etc/gshadow"
terminal_files() {
  find "$data" -mindepth 1 -maxdepth 1 ! -type d -delete
  mkdir -p "$data/new"
  printf '[Setup]\nID=T01\n' >"$data/vorlick.ini"
  echo "2026.01.01 00:00:00.000:Started" >"$data/vorlick.err.txt"
  echo zip >"$data/vorlick.zip"
  echo new >"$data/new/vorlick"
  mkfifo "$data/scanner.fifo"
  chgrp 4242 "$data" "$data/vorlick.ini"
}
terminal_files
DPKG_ROOT="$work/root" "$work/control/postrm" remove
[ -f "$data/vorlick.ini" ] && [ -p "$data/scanner.fifo" ] || fail "removal deleted the terminal's files"
grep -q '^vorlick:' "$etc/group" || fail "removal deleted the group"
touch "$work/root/keep" && chgrp 4242 "$work/root/keep"
mkdir -p "$work/root/home/kiosk/.config/vorlick"
printf '[Software\\Kestro\\Vorlick]\nSCANNER-ID=sz:T00001\n' >"$work/root/home/kiosk/.config/vorlick/hkcu.ini"
DPKG_ROOT="$work/root" "$work/control/postrm" purge 2>"$work/purge.err"
grep -q "$work/root/home/kiosk/.config/vorlick/hkcu.ini still holds the terminal's settings.*rm -r $work/root/home/kiosk/.config/vorlick" "$work/purge.err" ||
  fail "purge did not name the settings left in a user's home: $(cat "$work/purge.err")"
[ -f "$work/root/home/kiosk/.config/vorlick/hkcu.ini" ] || fail "purge removed a file in a user's home"
[ ! -e "$data" ] || fail "purge left the program folder: $(ls -A "$data")"
grep -q '^vorlick:' "$etc/group" || fail "purge removed the group of $work/root/keep"
grep -q "keep still belongs to it" "$work/purge.err" || fail "purge did not say why the group stays"
rm "$work/root/keep"
mkdir -p "$data" && terminal_files
DPKG_ROOT="$work/root" "$work/control/postrm" purge
[ ! -e "$data" ] || fail "purge left the program folder"
grep -q '^vorlick:' "$etc/group" && fail "purge kept the group no file uses"


# The development package: the header, the static libraries, the CMake
# package configuration and the example, nothing of the terminal.
dpkg-deb -c "$dev" >"$work/dev-contents"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
for path in ./usr/include/vorlick/hostkit/hostkit.h \
            ./usr/lib/$arch/vorlick/libvorlick_hostkit.a \
            ./usr/lib/$arch/cmake/VorlickHostkit/VorlickHostkitConfig.cmake \
            ./usr/lib/$arch/cmake/VorlickHostkit/VorlickHostkitConfigVersion.cmake \
            ./usr/lib/$arch/cmake/VorlickHostkit/VorlickHostkitTargets.cmake \
            ./usr/share/doc/vorlick-dev/example/hostkit-example.cpp \
            ./usr/share/doc/vorlick-dev/example/CMakeLists.txt ./usr/share/doc/vorlick-dev/copyright; do
  grep -q " $path\( \|$\)" "$work/dev-contents" || fail "$path is not in the development package"
done
grep -q "opt/vorlick\|etc/vorlick" "$work/dev-contents" && fail "the development package holds terminal files"
dpkg-deb -f "$dev" Depends | grep -q "qt6-base-dev" || fail "vorlick-dev does not depend on qt6-base-dev"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --allow-root "$dev" >"$work/lintian-dev" 2>&1 || true
  if grep -q "^E:" "$work/lintian-dev"; then cat "$work/lintian-dev"; fail "lintian reports errors for vorlick-dev"; fi
fi

# A host developer's build: the example with its own CMakeLists.txt against
# the unpacked package only (its prefix on CMAKE_PREFIX_PATH), then run
# against the real terminal.
dpkg-deb -x "$dev" "$work/devroot"
example_src="$work/devroot/usr/share/doc/vorlick-dev/example"
cmake -S "$example_src" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/devroot/usr" \
  -DCMAKE_BUILD_TYPE=Release >"$work/example-build.log" 2>&1 &&
  cmake --build "$work/example" -j"$(nproc)" >>"$work/example-build.log" 2>&1 ||
  { cat "$work/example-build.log"; fail "the example does not build against vorlick-dev"; }
grep -q "$work/devroot/usr/lib/$arch/cmake/VorlickHostkit" "$work/example/CMakeCache.txt" ||
  fail "the example did not find the unpacked package"
rc=0
bash "$(dirname "$0")/../tools/vorlick-host/hostkit_example_e2e.sh" "$build/src/core/terminal/vorlick" \
  "$work/example/hostkit-example" "$build/tools/adapters/readersymbol.so" "$work/example-e2e" || rc=$?
if [ "$rc" = 77 ]; then
  echo "example run skipped: no X server tools"
elif [ "$rc" != 0 ]; then
  fail "the example built from vorlick-dev does not serve the terminal"
fi
echo "package test passed"
