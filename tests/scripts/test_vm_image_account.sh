#!/usr/bin/env bash
# test_vm_image_account.sh SOURCE_DIR
# scripts/i686-vm/image from an ordinary account (a throw-away one, without sudo), every path each
# run: the scripts are copied with one comment added, so that their image key is one of this run's
# own, which no cache holds whatever images this machine has made. With no image for it, it stops
# with a word and builds nothing, leaving no file anywhere; with an image in the cache the account
# names, or else in the system cache, it uses it and says what it holds.
set -euo pipefail
src=${1:?usage: test_vm_image_account.sh SOURCE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/account.sh"
system_cache=/var/cache/padlock/i686-vm
work=""
made_in_system=""
cleanup() {
  account_remove
  rm -rf ${work:+"$work"} ${made_in_system:+"$made_in_system"}
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
mkdir -p "$work/home" "$work/cache" "$work/scripts"
cp -r "$src/scripts/i686-vm" "$src/scripts/wine-prefix" "$src/scripts/xdisplay" "$work/scripts/"
echo "# a key of the account test's own ($$ $(date +%s%N))" >>"$work/scripts/i686-vm/guest-packages"
chmod -R a+rX "$work/scripts"
account_make "padlock-vm-$$" "$work/home"
chown "$ACCOUNT_UID:$ACCOUNT_GID" "$work/home"
image_as_user() { as_user env PADLOCK_VM_CACHE="$work/cache" timeout 300 "$work/scripts/i686-vm/image"; }

# No image of this key anywhere, and no sudo: a word, an exit code of 1, nothing made.
rc=0
out=$(image_as_user 2>&1) || rc=$?
[ $rc -eq 1 ] || fail "no image and no sudo: exit code $rc, not 1: $out"
grep -q 'only root can make one' <<<"$out" || fail "no image and no sudo: no word of why: $out"
left=$(find "$work/home" "$work/cache" -mindepth 1 -print -quit)
[ -z "$left" ] || fail "something was made for the user: $(find "$work/home" "$work/cache" -mindepth 1 | head)"
key=$(sed -n 's/.*no image \([0-9a-f]\{16\}\) in .*/\1/p' <<<"$out")
[ -n "$key" ] || fail "the refusal names no image key: $out"
[ ! -e "$system_cache/$key" ] || fail "the system cache holds this run's own key $key"
echo "ok: no image and no sudo: $out"

# fake_image FOLDER: what an image's folder holds that the script reads without booting it.
fake_image() {
  mkdir -p "$1"
  printf '%s\n' 'linux-image-6.1.0-1-amd64 6.1.1-1' 'wine 8.0~test-1' 'wine32:i386 8.0~test-1' >"$1/packages"
  : >"$1/ready"
  chmod -R a+rX "$1"
}
expect_used() {  # expect_used IMAGE WHERE
  local out
  out=$(image_as_user 2>&1) || fail "an image in $2 was not used: $out"
  [ "$(tail -n1 <<<"$out")" = "$1" ] || fail "image printed $(tail -n1 <<<"$out"), not $1"
  grep -q "^i686-vm: image $1: 3 packages .*wine 8.0~test-1, linux-image-6.1.0-1-amd64 6.1.1-1" <<<"$out" ||
    fail "no note of what the image in $2 holds: $out"
  echo "ok: an image in $2 is used: $(head -n1 <<<"$out")"
}

# In the system cache only (as the machine's own image is found by every account).
made_in_system=$system_cache/$key
fake_image "$made_in_system"
expect_used "$made_in_system" "the system cache"
rm -rf "$made_in_system"
made_in_system=""

# In the cache the account names.
fake_image "$work/cache/$key"
expect_used "$work/cache/$key" "the account's cache"
echo PASS
