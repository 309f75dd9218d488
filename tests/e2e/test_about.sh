# The about panel: a click on About shows the text in place of the dials, and the dials come back
# by themselves about five seconds later.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display
e2e_launch "$E2E_PADLOCK"

# The dial panel's area in window coordinates, and how much of it is the memo's white.
panel=${E2E_RECT[btn1]}
white() {
  e2e_shot "$E2E_TMP/now.png"
  convert "$E2E_TMP/now.png" -crop "$panel" +repage -fuzz 2% -fill black +opaque white \
    -format '%[fx:int(mean*w*h)]' info:
}
e2e_shot "$E2E_TMP/dials.png"
dials_white=$(white)

start=$SECONDS
e2e_click_on about
_about_shown() { [ "$(white)" -gt 8000 ]; }
e2e_poll 15 _about_shown || { echo "FAIL: no about text (white: $(white), before: $dials_white)"; exit 1; }
e2e_shot "$E2E_TMP/about.png"
# The text is there: grey letters on the memo's white, inside its frame.
letters=$(convert "$E2E_TMP/about.png" -crop 150x70+170+185 +repage -colorspace gray -threshold 80% \
  -negate -format '%[fx:int(mean*w*h)]' info:)
[ "$letters" -gt 100 ] || { echo "FAIL: the about text is missing ($letters grey pixels)"; exit 1; }

_dials_back() { [ "$(e2e_differs "$E2E_TMP/now.png" "$E2E_TMP/dials.png" "$panel")" -lt 20 ]; }
_shot_and_check() { e2e_shot "$E2E_TMP/now.png"; _dials_back; }
e2e_poll 15 _shot_and_check || { echo "FAIL: the dials did not come back"; exit 1; }
elapsed=$((SECONDS - start))
echo "about panel shown for about $elapsed s"
[ "$elapsed" -ge 3 ] || { echo "FAIL: the about panel closed after $elapsed s"; exit 1; }
echo "PASS"
