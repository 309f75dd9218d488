# The close bead ends the program with exit code 0 after its fade-out; a close request of the
# window system (Alt+F4) ends it at once, without a fade.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display

# watch_exit: waits until the program has gone; sets seen to the opacities its window took and code.
watch_exit() {
  local deadline=$((SECONDS + 15))
  while kill -0 "$E2E_APP" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.01; done
  if kill -0 "$E2E_APP" 2>/dev/null; then echo "FAIL: still running after 15 s"; exit 1; fi
  code=0
  wait "$E2E_APP" || code=$?
  e2e_spied
  seen=" $(awk '!got[$1]++' "$E2E_SPY" | tr '\n' ' ')"
}

# close_by WHAT ACTION...: starts the program, closes it by the action and watches it end; prints
# the exit code, and sets `fading` to the opacities seen strictly between 0 and the faded-in one
# and `took` to the milliseconds from the action to the end.
close_by() {
  local what=$1
  shift
  e2e_launch "$E2E_PADLOCK"
  e2e_spy_opacity "$E2E_TMP/opacity"
  local start
  start=$(date +%s%N)
  "$@"
  watch_exit
  took=$((($(date +%s%N) - start) / 1000000))
  echo "$what: exit code $code after $took ms, opacities seen:$seen"
  [ "$code" = 0 ] || { echo "FAIL: exit code $code"; exit 1; }
  fading=$(tr ' ' '\n' <<<"$seen" | awk -v top="$E2E_FADED_IN" '$1 > 0 && $1 < top')
}

# The fade-out: 27 steps of 9 on a 12 ms timer, then the end. However slow the machine, the end
# comes no sooner than the 27 steps, and every opacity the window takes in between is one of the
# steps.
close_by "close bead" e2e_click_on close
[ -n "$fading" ] || { echo "FAIL: no fade-out seen"; exit 1; }
for o in $fading; do
  [ $(((E2E_FADED_IN - o) % E2E_FADE_STEP)) = 0 ] ||
    { echo "FAIL: opacity $o is not a step of the fade-out"; exit 1; }
done
[ "$took" -ge 300 ] || { echo "FAIL: ended after $took ms, sooner than the fade-out's 27 steps"; exit 1; }
# Alt+F4 to the window of the program just started. The close request ends the program at once,
# so the window may be gone before the keys are let go: xdotool then stops with an error, and the
# keys would stay held on the display, where every program started later reads Alt+F4 and closes.
alt_f4() {
  local sent=0
  xdotool key --window "$E2E_WIN" alt+F4 2>/dev/null || sent=$?
  xdotool keyup alt F4
  [ "$sent" = 0 ] || ! xwininfo -id "$E2E_WIN" >/dev/null 2>&1
}
close_by "Alt+F4" alt_f4
[ "$(wc -w <<<"$fading")" -le 1 ] || { echo "FAIL: the close request faded out"; exit 1; }
echo "PASS"
