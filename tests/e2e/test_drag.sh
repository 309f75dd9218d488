# Dragging by the background and the title, the clamp into a 1024 x 768 screen, and no drag from
# any other control.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display
e2e_launch "$E2E_PADLOCK"

# drag FROM_X FROM_Y DX DY: press at a window point, move by DX, DY on the screen, release.
drag() {
  local sx=$((E2E_X + $1)) sy=$((E2E_Y + $2))
  xdotool mousemove "$sx" "$sy" mousedown 1
  xdotool mousemove $((sx + $3 / 2)) $((sy + $4 / 2))
  xdotool mousemove $((sx + $3)) $((sy + $4)) mouseup 1
}
_at() { e2e_place && [ "$E2E_X" = "$1" ] && [ "$E2E_Y" = "$2" ]; }
expect_at() {
  e2e_poll 5 _at "$1" "$2" || { echo "FAIL: $3: window at $E2E_X,$E2E_Y, expected $1,$2"; exit 1; }
}

x0=$E2E_X y0=$E2E_Y
drag 300 100 50 40
expect_at $((x0 + 50)) $((y0 + 40)) "drag by the background"
drag 100 12 -70 -30
expect_at $((x0 - 20)) $((y0 + 10)) "drag by the title"
drag 300 100 400 0
expect_at $((1024 - 501)) $((y0 + 10)) "past the right edge"
drag 300 100 -300 -400
expect_at $((1024 - 501 - 300)) 0 "past the top edge"

# Pressing on any other control and moving starts no drag.
x1=$E2E_X y1=$E2E_Y
for point in "182 234" "160 183" "483 11" "459 11" "16 390" "248 304"; do
  set -- $point
  drag "$1" "$2" 60 60
  sleep 0.2
  e2e_place
  [ "$E2E_X" = "$x1" ] && [ "$E2E_Y" = "$y1" ] || { echo "FAIL: moving from $point dragged"; exit 1; }
done
kill -0 "$E2E_APP" || { echo "FAIL: the program ended"; exit 1; }
echo "PASS"
