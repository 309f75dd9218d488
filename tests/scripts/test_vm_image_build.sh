#!/usr/bin/env bash
# test_vm_image_build.sh SOURCE_DIR
# scripts/i686-vm/image as root, in a cache of its own, around a killed build. mmdebstrap itself
# takes minutes and the network to reach the point where it mounts /proc in the root, so a
# stand-in takes its place here (first on PATH) that does what matters: mounts a file system in
# the root it is given, then works on (sleeps) until it is killed; or fails at once.
#  - a build folder that a run killed before builds had namespaces of their own left with a mount
#    in it (seen from this namespace) is unmounted and removed, and the next build goes on;
#  - the image script killed (SIGKILL) while its mmdebstrap has a mount in the root: the mount
#    was never seen outside the build, no process of the build is left, and the next build goes on.
set -euo pipefail
src=${1:?usage: test_vm_image_build.sh SOURCE_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: making an image needs root"
  exit 77
fi
for tool in mke2fs qemu-system-x86_64 unshare setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (run scripts/setup)"; exit 77; }
done
work=""
image_pid=""
cleanup() {
  [ -z "$image_pid" ] || kill -KILL "$image_pid" 2>/dev/null || true
  if [ -n "$work" ]; then
    findmnt -rn -o TARGET | grep -F -- "$work/" | sort -r | xargs -r umount --lazy 2>/dev/null || true
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
cache=$work/cache
mkdir -p "$cache" "$work/bin"
# A sources file of the guest's release, so that the build gets as far as mmdebstrap on any host.
echo "deb http://packages.example.invalid/d bookworm main" >"$work/sources.list"

# The stand-in: STANDIN=fail fails at once; STANDIN=mount mounts a tmpfs on ROOT/proc, writes its
# pid beside the root and waits. Its arguments end with SUITE ROOT SOURCES, as mmdebstrap's do.
cat >"$work/bin/mmdebstrap" <<'STANDIN'
#!/bin/bash
root=${@: -2:1}
[ "$STANDIN" = mount ] || { echo "stand-in mmdebstrap: failing as asked"; exit 3; }
mkdir -p "$root/proc"
mount -t tmpfs padlock-probe "$root/proc"
sleep 600 &
# Pids as this machine's process table has them (the build may run in a pid namespace of its own).
read -r me _ </proc/self/stat
echo "$me $(cat "/proc/$me/task/$me/children")" >"$root/../standin.pids"
wait
STANDIN
chmod +x "$work/bin/mmdebstrap"
image() {  # image STANDIN_MODE: the real script (in this process), with the stand-in first on PATH
  exec env PATH="$work/bin:$PATH" STANDIN="$1" PADLOCK_VM_CACHE="$cache" \
    PADLOCK_VM_SOURCES="$work/sources.list" "$src/scripts/i686-vm/image"
}
mounts_under() { findmnt -rn -o TARGET | grep -F -- "$1/" || true; }

# A build folder left with a mount in it, as a killed build left one before.
stale=$cache/build.stale1
mkdir -p "$stale/root/proc"
: >"$stale/.padlock-i686-vm"
mount -t tmpfs padlock-probe "$stale/root/proc"
rc=0
out=$( (image fail) 2>&1) || rc=$?
[ ! -e "$stale" ] || fail "the folder a killed build left is still there (exit code $rc): $out"
[ -z "$(mounts_under "$cache")" ] || fail "mounts left in the cache: $(mounts_under "$cache")"
grep -q "mmdebstrap failed" <<<"$out" ||
  fail "the build did not go on to mmdebstrap after removing the folder (exit code $rc): $out"
echo "ok: a killed build's folder with a mount in it is removed, and the build goes on"

# Killed while mmdebstrap has its mount in the root.
(image mount) >"$work/killed.log" 2>&1 &
image_pid=$!
for _ in $(seq 300); do
  [ -z "$(find "$cache" -name standin.pids 2>/dev/null)" ] || break
  kill -0 "$image_pid" 2>/dev/null || fail "the build ended before its mmdebstrap ran: $(cat "$work/killed.log")"
  sleep 0.1
done
pids_file=$(find "$cache" -name standin.pids)
[ -n "$pids_file" ] || fail "the stand-in mmdebstrap did not start within 30 s: $(cat "$work/killed.log")"
sleep 0.2
read -r -a pids <"$pids_file"
[ -z "$(mounts_under "$cache")" ] || fail "the build's mount is seen outside it: $(mounts_under "$cache")"
kill -KILL "$image_pid"
wait "$image_pid" 2>/dev/null || true
image_pid=""
for _ in $(seq 50); do
  left=""
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && left+=" $pid"; done
  [ -n "$left" ] || break
  sleep 0.1
done
[ -z "$left" ] || fail "processes of the killed build are left:$left ($(ps -o args= -p "${left# }" | xargs))"
[ -z "$(mounts_under "$cache")" ] || fail "mounts left after the build was killed: $(mounts_under "$cache")"
echo "ok: a build killed with its mount in the root leaves no mount and no process"
rc=0
out=$( (image fail) 2>&1) || rc=$?
[ -z "$(find "$cache" -mindepth 1 -maxdepth 1 -name 'build.*')" ] ||
  fail "the killed build's folder is still there: $(ls "$cache")"
grep -q "mmdebstrap failed" <<<"$out" || fail "the next build did not go on (exit code $rc): $out"
echo "ok: the next build removes what the killed one left and goes on"
echo PASS
