#!/usr/bin/env bash
# test_test_lock.sh SOURCE_DIR
# Two runs of scripts/test in one checkout (a copy of the sources made for this test): while the
# first runs, the second stops at once, with exit code 1, naming the first's process, and leaves
# the first running; the first, stopped with SIGTERM, ends with nothing of its group left and
# the lock free.
set -euo pipefail
src=${1:?usage: test_test_lock.sh SOURCE_DIR}
work=""
first=""
cleanup() {
  [ -z "$first" ] || kill -KILL -- "-$first" 2>/dev/null || true
  rm -rf ${work:+"$work"}
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$src" && tar --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -)
lock=$work/build/.test.lock

# The first run, in a process group of its own (its leader's pid is the group's). Where it would
# make the emulated PC's image, it does so in a cache of the test's own, never the machine's.
export PADLOCK_VM_CACHE=$work/vm-cache
setsid "$work/scripts/test" </dev/null >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 300); do
  [ -f "$lock" ] && ! flock -n "$lock" true && break
  kill -0 "$first" 2>/dev/null || fail "the first run ended at once: $(cat "$work/first.log")"
  sleep 0.05
done
! flock -n "$lock" true || fail "the first run did not take the lock within 15 s"

rc=0
out=$(timeout 30 "$work/scripts/test" </dev/null 2>&1) || rc=$?
[ $rc -eq 1 ] || fail "the second run: exit code $rc, not 1 (124: it ran on): $(tail -n 5 <<<"$out")"
grep -q "another run is using $work/build (process $first)" <<<"$out" ||
  fail "the second run does not name the first ($first): $out"
kill -0 "$first" 2>/dev/null || fail "the first run ended when the second started: $(cat "$work/first.log")"
echo "ok: the second run stops at once: $out"

kill -TERM "$first"
for _ in $(seq 300); do kill -0 -- "-$first" 2>/dev/null || break; sleep 0.1; done
! kill -0 -- "-$first" 2>/dev/null || fail "the first run's group is left 30 s after SIGTERM: $(ps -o pid,args -g "$first")"
first=""
flock -n "$lock" true || fail "the lock is still held after the first run ended"
echo "ok: the first run, stopped, leaves the lock free"
echo PASS
