#!/usr/bin/env bash
# test_xdisplay.sh SOURCE_DIR
# scripts/xdisplay: the display it starts takes only clients that hold its cookie. A client
# without it (XAUTHORITY=/dev/null) is refused, one with it (the exported XAUTHORITY) connects; the
# authority file is its owner's only (0600, in a folder of 0700) and the cookie is on no command
# line; xdisplay_stop ends the server and removes the file. A server that does not start leaves
# neither a process nor a folder behind.
set -euo pipefail
src=${1:?usage: test_xdisplay.sh SOURCE_DIR}
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY XAUTHORITY
source "$src/scripts/xdisplay"

xdisplay_start || fail "no display started"
dir=$XDISPLAY_DIR pid=$XDISPLAY_PID
[ "$XAUTHORITY" = "$dir/auth" ] || fail "XAUTHORITY is $XAUTHORITY, not $dir/auth"
[ "$(stat -c %a "$dir")" = 700 ] || fail "the authority file's folder is mode $(stat -c %a "$dir")"
[ "$(stat -c %a "$XAUTHORITY")" = 600 ] ||
  fail "the authority file is mode $(stat -c %a "$XAUTHORITY")"
XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1 && fail "a client without the cookie connected"
xdpyinfo >/dev/null 2>&1 || fail "a client with the cookie was refused"
cookie=$(xauth -f "$XAUTHORITY" list | awk '{ print $3 }' | head -n 1)
[ ${#cookie} = 32 ] || fail "no cookie of 16 bytes in the authority file: '$cookie'"
grep -l "$cookie" /proc/[0-9]*/cmdline 2>/dev/null >"$work/seen" || true
[ ! -s "$work/seen" ] || fail "the cookie is on a command line: $(cat "$work/seen")"
echo "ok: display $DISPLAY refuses a client without its cookie and takes one with it"

xdisplay_stop
kill -0 "$pid" 2>/dev/null && fail "the server $pid runs after xdisplay_stop"
[ ! -e "$dir" ] || fail "the authority file's folder $dir is left after xdisplay_stop"
echo "ok: xdisplay_stop ends the server and removes its authority file"

# A server that ends at once: no display, nothing left.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/Xvfb"
chmod +x "$work/bin/Xvfb"
# Its temporary folder goes to a TMPDIR of its own: other programs' folders in /tmp come and go.
mkdir "$work/tmp"
if TMPDIR="$work/tmp" PATH="$work/bin:$PATH" xdisplay_start 5 2>"$work/said"; then
  fail "a display started without Xvfb"
fi
grep -q "Xvfb did not start" "$work/said" || fail "the failure is not said: $(cat "$work/said")"
[ -z "$(ls -A "$work/tmp")" ] || fail "a failed start left a folder: $(ls -A "$work/tmp")"
echo "ok: a server that does not start leaves nothing"
