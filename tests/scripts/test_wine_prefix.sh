#!/usr/bin/env bash
# test_wine_prefix.sh SOURCE_DIR
# scripts/wine-prefix with the real 64-bit Wine, in prefixes of its own:
#  - a wineboot that fails makes the call fail, with a word, and leaves the prefix unmarked;
#    the next call makes it and marks it ready;
#  - a call killed while Wine is starting leaves no process holding the prefix's lock (Wine's
#    server and services outlive it), so the next call neither waits nor fails, and makes it.
set -euo pipefail
src=${1:?usage: test_wine_prefix.sh SOURCE_DIR}
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || { echo "SKIP: no 64-bit Wine"; exit 77; }
work=""
pids=()
cleanup() {
  local pid prefix
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for prefix in "$work"/prefix-*; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix timeout 20 wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 20 wineserver -w 2>/dev/null || true
  done
  rm -rf ${work:+"$work"}
}
trap cleanup EXIT
work=$(mktemp -d)
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
fail() { echo "FAIL: $*"; exit 1; }

# A loader whose wineboot does its work and then reports a failure, as an interrupted one does.
cat >"$work/failing-loader" <<LOADER
#!/bin/sh
"$loader" "\$@"
rc=\$?
[ "\$1" = wineboot.exe ] && exit 3
exit \$rc
LOADER
chmod +x "$work/failing-loader"

export WINEPREFIX=$work/prefix-a
rc=0
out=$(WINELOADER=$work/failing-loader "$src/scripts/wine-prefix" 2>&1) || rc=$?
[ $rc -ne 0 ] || fail "a failed wineboot passed: $out"
grep -q 'wineboot failed' <<<"$out" || fail "a failed wineboot said nothing of it: $out"
[ ! -e "$WINEPREFIX/.padlock-ready" ] || fail "a failed prefix was marked ready"
echo "ok: a failed wineboot fails ($rc) and says: $(head -n1 <<<"$out")"
WINELOADER=$loader timeout 600 "$src/scripts/wine-prefix" || fail "the next call did not make the prefix"
[ -f "$WINEPREFIX/.padlock-ready" ] || fail "the next call did not mark the prefix ready"
echo "ok: the next call makes it"

export WINEPREFIX=$work/prefix-b WINELOADER=$loader
"$src/scripts/wine-prefix" &
pids+=($!)
started=0
for _ in $(seq 600); do
  if [ -d "$WINEPREFIX/drive_c" ]; then started=1; break; fi
  sleep 0.1
done
[ $started = 1 ] || fail "wineboot did not start within 60 s"
kill -KILL "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
holders=$(fuser "$WINEPREFIX.lock" 2>/dev/null | xargs | tr ' ' , || true)
[ -z "$holders" ] || fail "processes still hold the lock after the run was killed: $(ps -o pid=,args= -p "$holders" | xargs)"
flock -n "$WINEPREFIX.lock" true || fail "the lock is still held after the run was killed"
echo "ok: a killed run leaves the lock free"
timeout 600 "$src/scripts/wine-prefix" || fail "the call after a killed run failed"
[ -f "$WINEPREFIX/.padlock-ready" ] || fail "the call after a killed run did not mark the prefix ready"
echo "ok: the call after a killed run makes the prefix"
echo PASS
