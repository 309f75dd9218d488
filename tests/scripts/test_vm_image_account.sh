#!/usr/bin/env bash
# test_vm_image_account.sh SOURCE_DIR
# scripts/i686-vm/image from an ordinary account (a throw-away one, without sudo): with no image
# for it, it stops with a word and builds nothing, leaving no file anywhere; with an image in
# the cache, it uses it and says what it holds.
set -euo pipefail
src=${1:?usage: test_vm_image_account.sh SOURCE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/account.sh"
work=""
cleanup() {
  account_remove
  rm -rf ${work:+"$work"}
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
mkdir -p "$work/home" "$work/cache"
account_make "padlock-vm-$$" "$work/home"
chown "$ACCOUNT_UID:$ACCOUNT_GID" "$work/home"

rc=0
out=$(as_user env PADLOCK_VM_CACHE="$work/cache" timeout 300 "$src/scripts/i686-vm/image" 2>&1) || rc=$?
if [ $rc -eq 0 ]; then
  # The system cache already holds this image: it is used as it is.
  [ -f "$(tail -n1 <<<"$out")/ready" ] || fail "image printed no image folder: $out"
  echo "ok: the system cache's image is used: $(tail -n1 <<<"$out")"
else
  [ $rc -eq 1 ] || fail "no image and no sudo: exit code $rc, not 1: $out"
  grep -q 'only root can make one' <<<"$out" || fail "no image and no sudo: no word of why: $out"
  echo "ok: no image and no sudo: $out"
fi
left=$(find "$work/home" "$work/cache" -mindepth 1 -print -quit)
[ -z "$left" ] || fail "something was made for the user: $(find "$work/home" "$work/cache" -mindepth 1 | head)"

# An image in the cache the account names: used, and described.
key=$(sed -n 's/.*no image \([0-9a-f]\{16\}\) in .*/\1/p' <<<"$out")
[ -n "$key" ] || { echo "PASS (the system cache's image)"; exit 0; }
image=$work/cache/$key
mkdir -p "$image"
printf '%s\n' 'linux-image-6.1.0-1-amd64 6.1.1-1' 'wine 8.0~test-1' 'wine32:i386 8.0~test-1' >"$image/packages"
: >"$image/ready"
out=$(as_user env PADLOCK_VM_CACHE="$work/cache" "$src/scripts/i686-vm/image" 2>&1) ||
  fail "an image in the cache was not used: $out"
[ "$(tail -n1 <<<"$out")" = "$image" ] || fail "image printed $(tail -n1 <<<"$out"), not $image"
grep -q "^i686-vm: image $image: 3 packages .*wine 8.0~test-1, linux-image-6.1.0-1-amd64 6.1.1-1" <<<"$out" ||
  fail "no note of what the image holds: $out"
echo "ok: an image in the cache is used: $(head -n1 <<<"$out")"
echo PASS
