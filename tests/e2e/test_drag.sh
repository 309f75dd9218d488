# Dragging by the background and the title at a person's pace, slowly, quickly and in bursts, with
# long and short steps, on a quiet machine and under CPU load: the window ends where the release
# point less the point pressed puts it, pulled into the screen. No drag from any other
# control, and none from a mere move: each of these is followed by a small drag that the program
# must carry out, and only once the window is where that drag alone puts it (so the input before
# it has been handled) is its place checked.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display
e2e_launch "$E2E_PADLOCK"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)

_at() { e2e_place && [ "$E2E_X" = "$1" ] && [ "$E2E_Y" = "$2" ]; }
expect_at() {
  e2e_poll 10 _at "$1" "$2" || { echo "FAIL: $3: window at $E2E_X,$E2E_Y, expected $1,$2"; exit 1; }
}
clamp() { local v=$1; [ "$v" -lt 0 ] && v=0; [ "$v" -gt "$2" ] && v=$2; echo "$v"; }

# drag WHAT X Y PACE STEP...: presses at window point X,Y, moves the pointer by each step "DX,DY"
# in turn, PACE seconds apart (0: one burst), releases, and checks where the window ends.
drag() {
  local what=$1 x=$((E2E_X + $2)) y=$((E2E_Y + $3)) pace=$4 step
  shift 4
  local x0=$E2E_X y0=$E2E_Y px=$x py=$y
  local args=(mousemove "$x" "$y" mousedown 1)
  for step in "$@"; do
    x=$((x + ${step%,*})) y=$((y + ${step#*,}))
    [ "$pace" = 0 ] || args+=(sleep "$pace")
    args+=(mousemove "$x" "$y")
  done
  [ "$pace" = 0 ] || args+=(sleep "$pace")
  args+=(mouseup 1)
  xdotool "${args[@]}"
  local ex ey
  ex=$(clamp $((x0 + x - px)) $((screen_width - E2E_WIDTH)))
  ey=$(clamp $((y0 + y - py)) $((screen_height - E2E_HEIGHT)))
  expect_at "$ex" "$ey" "$what (pace $pace s)"
  echo "ok: $what, pace $pace s: moved by $((E2E_X - x0)),$((E2E_Y - y0)) to $E2E_X,$E2E_Y"
}

background="300 100"
title=${E2E_CENTRE[lbl1]}
# The drags, each from where the one before left the window (at first centred: 261,184).
drags() {
  drag "person's pace, long steps" $background 0.05 60,-40 40,-10
  drag "burst, title" $title 0 -60,40 -40,10
  drag "slow, short steps" $background 0.2 30,20 30,20 30,20
  drag "quick, many small steps, title" $title 0.005 -9,-6 -9,-6 -9,-6 -9,-6 -9,-6 -9,-6 -9,-6 \
    -9,-6 -9,-6 -9,-6
  drag "one long first step, then still" $title 0.1 -45,35 1,1 0,0
  drag "past the right and bottom edges" $background 0.05 400,300 100,50
  drag "past the left and top edges, title" $title 0.05 -300,-250 -300,-120
  drag "back, burst" $background 0 200,150
}
drags

# Under load: both cores busy (bounded, and stopped by pid).
load=()
for _ in 1 2; do
  timeout 120 sh -c 'while :; do :; done' &
  load+=($!)
  E2E_PIDS+=($!)
done
drags
for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done

# expect_no_drag WHAT: after input that must move nothing, a drag of a few pixels by the
# background (alternately there and back): the window must end where that drag alone puts it from
# where it was, which it reaches only once the input before the drag has been handled. Had that
# input moved the window, or started a drag still going on, it would end elsewhere.
proofs=0
expect_no_drag() {
  local step=8,6
  [ $((proofs % 2)) -eq 0 ] || step=-8,-6
  proofs=$((proofs + 1))
  drag "no drag from $1; then a small drag" $background 0 $step
}

# A mere move over the background moves nothing.
e2e_move 300 100
e2e_move 340 140
expect_no_drag "a move without a button"

# Pressing on any other control and moving starts no drag, quickly or at a person's pace: a dial,
# the dial panel inside its border, the beads, the about label, the keyhole.
IFS='x+' read -r _ _ px py <<<"${E2E_RECT[btn1]}"
panel_corner="$((px + 4)) $((py + 4))"
for pace in 0 0.05; do
  for point in "${E2E_CENTRE[a]}" "$panel_corner" "${E2E_CENTRE[close]}" "${E2E_CENTRE[mini]}" \
    "${E2E_CENTRE[about]}" "${E2E_CENTRE[imageback]}"; do
    set -- $point
    sx=$((E2E_X + $1)) sy=$((E2E_Y + $2))
    if [ "$pace" = 0 ]; then
      xdotool mousemove "$sx" "$sy" mousedown 1 mousemove $((sx + 30)) $((sy + 30)) \
        mousemove $((sx + 60)) $((sy + 60)) mouseup 1
    else
      xdotool mousemove "$sx" "$sy" mousedown 1 sleep "$pace" mousemove $((sx + 30)) $((sy + 30)) \
        sleep "$pace" mousemove $((sx + 60)) $((sy + 60)) sleep "$pace" mouseup 1
    fi
    expect_no_drag "pressing at $point and moving (pace $pace s)"
  done
done
kill -0 "$E2E_APP" || { echo "FAIL: the program ended"; exit 1; }
echo "PASS"
