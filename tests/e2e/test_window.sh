# The window as a person sees it: scripts/play's screenshot of the closed padlock, centred on the
# screen, and the one see-through column at its right edge that passes clicks to the window beneath.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

# scripts/play without a display starts a virtual one and leaves a screenshot.
out=$(env -u DISPLAY PADLOCK_PLAY_EXE="$E2E_PADLOCK" "$E2E_ROOT/scripts/play")
echo "$out"
shot=$(sed -n 's/.*screenshot saved to //p' <<<"$out")
[ -f "$shot" ] || { echo "FAIL: no screenshot"; exit 1; }
centred="$(((XDISPLAY_WIDTH - E2E_WIDTH) / 2)),$(((XDISPLAY_HEIGHT - E2E_HEIGHT) / 2))"
grep -q "window at $centred, $E2E_WIDTH x $E2E_HEIGHT" <<<"$out" ||
  { echo "FAIL: not centred on the $XDISPLAY_WIDTH x $XDISPLAY_HEIGHT screen of scripts/play"; exit 1; }
for region in "${E2E_PADLOCK_REGIONS[@]}"; do
  differs=$(e2e_differs "$shot" "$E2E_PICTURES/closed.png" "$region")
  [ "$differs" -lt 50 ] || { echo "FAIL: the screenshot is not the closed padlock ($differs)"; exit 1; }
done

# Click-through: a window beneath, then the padlock over it.
e2e_display
: >"$E2E_TMP/target.log"
"$E2E_ROOT/scripts/wine-run" "$(e2e_arch "$E2E_CLICKTARGET")" "$E2E_CLICKTARGET" >"$E2E_TMP/target.log" 2>&1 &
target=$!
E2E_PIDS+=("$target")
e2e_poll 60 grep -q ready "$E2E_TMP/target.log" || { echo "FAIL: no click target"; exit 1; }
e2e_launch "$E2E_PADLOCK"

# The column before the last belongs to the padlock: a click there must not reach the window
# beneath. The last column is the colour key's: a click there, made after it, lands on the window
# beneath, which reports the first click it gets. Once it has reported one, the click before it
# has been handled as well, and had that one gone through it would have been the one reported.
inside=$((E2E_WIDTH - 2)) edge=$((E2E_WIDTH - 1))
e2e_click $inside 200
e2e_click $edge 200
e2e_poll 30 grep -q click "$E2E_TMP/target.log" ||
  { echo "FAIL: no click reached the window beneath, not even the one at x = $edge"; exit 1; }
if grep -q "click $((E2E_X + inside)) " "$E2E_TMP/target.log"; then
  echo "FAIL: a click at x = $inside went through"; exit 1
fi
grep -q "click $((E2E_X + edge)) $((E2E_Y + 200))" "$E2E_TMP/target.log" || {
  cat "$E2E_TMP/target.log"; echo "FAIL: wrong place"; exit 1; }
# It ends once it has had the release too, so that no later program finds the button held.
_target_ended() { ! kill -0 "$target" 2>/dev/null; }
e2e_poll 30 _target_ended && grep -q released "$E2E_TMP/target.log" ||
  { cat "$E2E_TMP/target.log"; echo "FAIL: the window beneath did not have the release"; exit 1; }
echo "PASS"
