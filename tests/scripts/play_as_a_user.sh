#!/usr/bin/env bash
# play_as_a_user.sh SOURCE_DIR
# scripts/setup --play and scripts/play as an ordinary user (nobody) on a machine where the
# packages are there, and with one missing; scripts/setup as root with everything there.
set -euo pipefail
src=${1:?usage: play_as_a_user.sh SOURCE_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: taking another user's identity needs root"
  exit 77
fi
user=$(id -u nobody)
group=$(id -g nobody)
work=$(mktemp -d)
cleanup() {
  # Only what this test started: play stops its own display; any program of the user's that still
  # runs from our copy is stopped here.
  pkill -u "$user" -f "$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A copy of the sources that the user owns, and a home of its own.
mkdir -p "$work/home"
git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$src" && tar --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -)
chown -R "$user:$group" "$work"
as_user() { setpriv --reuid="$user" --regid="$group" --clear-groups env -u DISPLAY HOME="$work/home" "$@" </dev/null; }

# Everything there: nothing to install, nothing said, for the user as for root.
out=$(as_user "$work/scripts/setup" --play 2>&1) || fail "setup --play as a user: $out"
[ -z "$out" ] || fail "setup --play as a user said: $out"
out=$("$src/scripts/setup" --play 2>&1) || fail "setup --play as root: $out"
[ -z "$out" ] || fail "setup --play as root said: $out"

# One missing: no install tried, the one command named, a failure.
missing=padlock-no-such-package
rc=0
out=$(as_user env PADLOCK_SETUP_ALSO=$missing "$work/scripts/setup" --play 2>&1) || rc=$?
[ $rc = 1 ] || fail "setup --play with $missing missing: exit code $rc, not 1: $out"
grep -q "^setup: missing Debian packages: $missing\$" <<<"$out" || fail "no list of what is missing: $out"
grep -q "apt-get install -y --no-install-recommends $missing'\$" <<<"$out" ||
  fail "no command to run: $out"
grep -q "installing" <<<"$out" && fail "an install was tried: $out"
echo "setup --play: quiet with everything there; with $missing missing it says:"
sed 's/^/  /' <<<"$out"

# The user builds and plays: without a display, play starts one, waits for the padlock's window,
# saves a screenshot and stops.
out=$(as_user "$work/scripts/play" 2>&1) || fail "play as a user: $(tail -n 30 <<<"$out")"
shot=$(sed -n 's/.*screenshot saved to //p' <<<"$out")
[ -n "$shot" ] && [ -f "$shot" ] || fail "play as a user left no screenshot: $(tail -n 30 <<<"$out")"
[ "$(stat -c %u "$shot")" = "$user" ] || fail "the screenshot is not the user's"
[ -z "$(find "$work" ! -user "$user" -print -quit)" ] || fail "play left files of another user"
grep -m1 "window at" <<<"$out"
echo "play as a user: built and played"
