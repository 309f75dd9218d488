#!/usr/bin/env bash
# play_as_a_user.sh SOURCE_DIR
# scripts/setup --play and scripts/play as an ordinary user on a machine where the packages are
# there, with one missing, and with a name that is no package's; scripts/setup as root with
# everything there. The user is a throw-away account made for this run and removed after it, and
# runs with a clean environment: nothing of root's (WINEPREFIX, TMPDIR, XDG_RUNTIME_DIR...) passes.
set -euo pipefail
src=${1:?usage: play_as_a_user.sh SOURCE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/account.sh"
work=""
cleanup() {
  # Wine's server of each of the user's prefixes, then any process of the account, by its pid.
  account_remove "$work"/build/wine-*
  rm -rf ${work:+"$work"}
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
account_make "padlock-play-$$" "$work/home"
user=$ACCOUNT_NAME
uid=$ACCOUNT_UID

# A copy of the sources that the user owns, and a home of its own.
mkdir -p "$work/home"
git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$src" && tar --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -)
chown -R "$ACCOUNT_UID:$ACCOUNT_GID" "$work"

# Everything there: nothing to install, for the user as for root; it says what it checked and
# what the machine runs, and nothing else.
for who in user root; do
  if [ $who = user ]; then
    out=$(as_user "$work/scripts/setup" --play 2>&1) || fail "setup --play as a user: $out"
  else
    out=$("$src/scripts/setup" --play 2>&1) || fail "setup --play as root: $out"
  fi
  grep -qE '^setup: ([0-9]+) packages checked \(play\), \1 already installed$' <<<"$out" ||
    fail "setup --play as $who does not say that it checked everything there: $out"
  grep -qE '^setup: this machine (runs 32-bit Windows programs|cannot execute 32-bit code)' <<<"$out" ||
    fail "setup --play as $who does not say what this machine runs: $out"
  [ "$(wc -l <<<"$out")" = 2 ] || fail "setup --play as $who said more than that: $out"
done

# One missing: no install tried, the one command named, a failure.
missing=padlock-no-such-package
rc=0
out=$(as_user env PADLOCK_SETUP_ALSO=$missing "$work/scripts/setup" --play 2>&1) || rc=$?
[ $rc = 1 ] || fail "setup --play with $missing missing: exit code $rc, not 1: $out"
grep -q "^setup: missing Debian packages: $missing\$" <<<"$out" || fail "no list of what is missing: $out"
grep -q "apt-get install -y --no-install-recommends $missing'\$" <<<"$out" ||
  fail "no command to run: $out"
grep -q "installing" <<<"$out" && fail "an install was tried: $out"
echo "setup --play: installs nothing with everything there; with $missing missing it says:"
sed 's/^/  /' <<<"$out"

# Names that are no package's (an option, a glob, a shell word): refused before anything is looked
# up or installed.
for name in '--reinstall' '*' 'padlock-a;b' 'wine32:i386 -y'; do
  rc=0
  out=$(as_user env PADLOCK_SETUP_ALSO="$name" "$work/scripts/setup" --play 2>&1) || rc=$?
  [ $rc = 2 ] || fail "setup --play with PADLOCK_SETUP_ALSO='$name': exit code $rc, not 2: $out"
  grep -q "^setup: PADLOCK_SETUP_ALSO: .* is not a Debian package name" <<<"$out" ||
    fail "setup with PADLOCK_SETUP_ALSO='$name' did not say why: $out"
done
echo "setup --play: names that are no package's are refused"

# The user builds and plays: without a display, play starts one, waits for the padlock's window,
# saves a screenshot and stops.
out=$(as_user "$work/scripts/play" 2>&1) || fail "play as a user: $(tail -n 30 <<<"$out")"
shot=$(sed -n 's/.*screenshot saved to //p' <<<"$out")
[ -n "$shot" ] && [ -f "$shot" ] || fail "play as a user left no screenshot: $(tail -n 30 <<<"$out")"
[ "$(stat -c %u "$shot")" = "$uid" ] || fail "the screenshot is not the user's"
[ -z "$(find "$work" ! -user "$user" -print -quit)" ] || fail "play left files of another user"
grep -m1 "window at" <<<"$out"
echo "play as a user: built and played"
