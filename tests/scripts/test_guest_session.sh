#!/usr/bin/env bash
# test_guest_session.sh SOURCE_DIR
# scripts/i686-vm/guest-session, the Wine session of a job in the emulated PC, here with the real
# 64-bit Wine in a prefix of its own: started, it holds a display, a persistent Wine server, a
# desktop holder and the warm-up's processes, and stops them all. A step that fails (the display,
# the server, the warm-up, the holder) stops the start at once, naming the step, with nothing of
# it left running. The failing steps are made by stand-ins first on PATH (Xvfb, wineserver) or a
# loader whose run of cmd.exe fails; the holder is a program that ends at once.
set -euo pipefail
src=${1:?usage: test_guest_session.sh SOURCE_DIR}
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || { echo "SKIP: no 64-bit Wine"; exit 77; }
work=""
cleanup() {
  [ -z "$work" ] || WINEPREFIX=$work/prefix timeout 20 wineserver -k 2>/dev/null || true
  rm -rf ${work:+"$work"}
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
mkdir -p "$work/bin"
export WINEPREFIX=$work/prefix WINEARCH=win64 WINELOADER=$loader WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
timeout 600 "$src/scripts/wine-prefix" || fail "the test's prefix could not be made"

# children_left: writes this shell's child processes, less the ps that lists them, to
# $work/left; fails when there are any.
children_left() {
  ps --ppid $$ -o pid=,comm= >"$work/children"
  grep -v ' ps$' "$work/children" >"$work/left" || true
  [ -s "$work/left" ]
}

# A session that starts: the display answers, the holder runs, the server stays between programs.
source "$src/scripts/i686-vm/guest-session"
holder="$WINEPREFIX/drive_c/windows/system32/notepad.exe"
guest_session_start "$holder" 2>"$work/said" || fail "the session did not start: $(cat "$work/said")"
xdpyinfo >/dev/null 2>&1 || fail "no display $DISPLAY after the start"
kill -0 "$GUEST_SESSION_HOLDER" 2>/dev/null || fail "the holder is not running"
xvfb=$GUEST_SESSION_XVFB holder_pid=$GUEST_SESSION_HOLDER
guest_session_stop
for pid in $xvfb $holder_pid; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid ($(ps -o comm= -p "$pid")) is left after the stop"
done
WINEPREFIX=$WINEPREFIX timeout 30 wineserver -w || fail "the Wine server did not end after the stop"
echo "ok: a session starts with display $DISPLAY and stops whole"

# expect_failure STEP [ENV...]: the start fails at STEP, says so, and leaves nothing running.
expect_failure() {
  local step=$1 rc=0
  shift
  ( export "$@"; guest_session_start "${holder_for_case:-}" ) >"$work/out" 2>"$work/said" || rc=$?
  [ $rc -eq 1 ] || fail "$step: exit code $rc, not 1: $(cat "$work/said")"
  grep -q "^guest session: $step failed: " "$work/said" ||
    fail "$step: the failure does not name the step: $(cat "$work/said")"
  ! children_left || fail "$step: processes left: $(cat "$work/left")"
  WINEPREFIX=$WINEPREFIX timeout 30 wineserver -w || fail "$step: the Wine server is left"
  echo "ok: $step: $(cat "$work/said")"
}
printf '#!/bin/sh\nexit 1\n' >"$work/bin/Xvfb"
printf '#!/bin/sh\nexit 3\n' >"$work/bin/wineserver"
printf '#!/bin/sh\n[ "$1" = cmd.exe ] && exit 5\nexec %s "$@"\n' "$loader" >"$work/failing-loader"
chmod +x "$work/bin/Xvfb" "$work/bin/wineserver" "$work/failing-loader"
mkdir -p "$work/xvfb-fails" "$work/server-fails"
cp "$work/bin/Xvfb" "$work/xvfb-fails/"
cp "$work/bin/wineserver" "$work/server-fails/"
expect_failure display PATH="$work/xvfb-fails:$PATH"
expect_failure server PATH="$work/server-fails:$PATH"
expect_failure warm-up WINELOADER="$work/failing-loader"
# A holder that ends at once: the warm-up (cmd.exe) waits, 30 s at most, until the holder's
# process has started and ended, so that the start sees it gone whatever the machine's load (the
# holder's loader writes its pid, which exec keeps).
cat >"$work/holder-loader" <<LOADER
#!/bin/sh
if [ "\$1" = cmd.exe ]; then
  i=0
  while [ \$i -lt 600 ] && { [ ! -s "$work/holder.pid" ] ||
    kill -0 "\$(cat "$work/holder.pid")" 2>/dev/null; }; do
    sleep 0.05; i=\$((i + 1))
  done
else
  echo \$\$ >"$work/holder.pid"
fi
exec "$loader" "\$@"
LOADER
chmod +x "$work/holder-loader"
holder_for_case="$WINEPREFIX/drive_c/windows/system32/cmd.exe" \
  expect_failure holder WINELOADER="$work/holder-loader"
holder_for_case="$work/no-such.exe" expect_failure holder
echo PASS
