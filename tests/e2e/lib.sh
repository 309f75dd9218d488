# Shared steps of the end-to-end tests: the real program under Wine on an X display, driven with
# xdotool, its screen read back with ImageMagick. Source this file; it sets `set -euo pipefail`.
# What the tests know of the program comes from the file E2E_GEOMETRY that the build makes from
# the program's sources: the window's E2E_WIDTH and E2E_HEIGHT, the opacity E2E_FADED_IN where the
# fade-in ends and the fades' E2E_FADE_STEP, the combination E2E_ANSWER, and every control's place
# in window coordinates, E2E_RECT[name] (WxH+X+Y) and E2E_CENTRE[name] (X Y).
set -euo pipefail
source "${E2E_GEOMETRY:?names geometry.sh in tests/e2e of the build folder}"

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$E2E_ROOT/scripts/xdisplay"
E2E_PICTURES="$E2E_ROOT/resources/pictures"
E2E_PIDS=()
E2E_XVFB=""
E2E_TMP=$(mktemp -d)

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$E2E_XVFB" ]; then xdisplay_stop; fi
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

# A display: the one we were given, or a virtual one of our own.
e2e_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  xdisplay_start || return 2
  E2E_XVFB=$XDISPLAY_PID
}

# The Wine width that runs a program: win64 for PE32+, win32 for PE32.
e2e_arch() {
  if file -b "$1" | grep -q 'PE32+'; then echo win64; else echo win32; fi
}

# e2e_start EXE: starts the program; sets E2E_APP (the pid) and E2E_EXE.
e2e_start() {
  local exe=$1
  E2E_EXE=$exe
  "$E2E_ROOT/scripts/wine-run" "$(e2e_arch "$exe")" "$exe" >"$E2E_TMP/app.log" 2>&1 &
  E2E_APP=$!
  E2E_PIDS+=("$E2E_APP")
}

# e2e_wine_ended EXE: waits (30 s at most) until the Wine session of the program's prefix has
# ended: its server, and with it the desktop and the services of that session.
e2e_wine_ended() {
  local arch
  arch=$(e2e_arch "$1")
  WINEPREFIX=${WINEPREFIX:-$E2E_ROOT/build/wine-$arch} \
    timeout 30 "/usr/lib/wine/wineserver${arch#win}" -w || true
}

# e2e_poll SECONDS COMMAND...: runs the command until it succeeds or the time is up.
e2e_poll() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while :; do
    "$@" && return 0
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.05
  done
}

_e2e_find() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "${WIDTH:-0}" = "$E2E_WIDTH" ] && [ "${HEIGHT:-0}" = "$E2E_HEIGHT" ]; then
      E2E_WIN=$w E2E_X=$X E2E_Y=$Y
      return 0
    fi
  done
  return 1
}

# e2e_window: waits for the program's window, found by its size; sets E2E_WIN, E2E_X, E2E_Y.
#
# One start is made again: the program ended at once saying "could not be made (CreateWindowEx:
# error 1400)". That is Wine's, not the program's: a program started while the previous one's Wine
# session is ending finds no desktop window to make its own under (docs/WINE-NOTES.md, seen in
# about one whole run in three). The start is made again once that session has ended, and said
# so; a second such failure, or any other, fails.
_E2E_NO_DESKTOP="could not be made (CreateWindowEx: error 1400)"
_e2e_found_or_ended() {
  E2E_FOUND=0
  if _e2e_find; then E2E_FOUND=1; return 0; fi
  ! kill -0 "$E2E_APP" 2>/dev/null
}
e2e_window() {
  e2e_poll 60 _e2e_found_or_ended
  [ "$E2E_FOUND" = 1 ] && return 0
  if ! kill -0 "$E2E_APP" 2>/dev/null && grep -qF "$_E2E_NO_DESKTOP" "$E2E_TMP/app.log"; then
    echo "e2e: Wine had no desktop for the program ($_E2E_NO_DESKTOP): started again" >&2
    wait "$E2E_APP" || true
    e2e_wine_ended "$E2E_EXE"
    e2e_start "$E2E_EXE"
    e2e_poll 60 _e2e_found_or_ended
    [ "$E2E_FOUND" = 1 ] && return 0
  fi
  echo "e2e: no window appeared; the program's output, its processes and the visible windows:" >&2
  cat "$E2E_TMP/app.log" >&2
  ps -o pid,stat,etime,args -p "$E2E_APP" >&2 || true
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | tr '\n' ' ' >&2
    echo >&2
  done
  return 2
}

# e2e_launch EXE: starts the program and waits until its window is there and has faded in.
e2e_launch() {
  e2e_start "$1"
  e2e_window
  e2e_faded_in
}

# The window's place now (after a drag): asked of the window found before, one xdotool process
# (finding it again by its size asks every visible window, three or four processes, each about a
# quarter of a second in the emulated PC); found again should X have made it anew.
e2e_place() {
  local out
  out=$(xdotool getwindowgeometry --shell "$E2E_WIN" 2>/dev/null) || { _e2e_find; return; }
  local X="" Y="" WIDTH="" HEIGHT="" WINDOW="" SCREEN=""
  eval "$out"
  [[ "$X" =~ ^-?[0-9]+$ && "$Y" =~ ^-?[0-9]+$ ]] || { _e2e_find; return; }
  E2E_X=$X E2E_Y=$Y
}

# The window's opacity as X sees it: 0..255 (Wine sets _NET_WM_WINDOW_OPACITY; absent means 255).
e2e_opacity() {
  local v
  v=$(xprop -id "$E2E_WIN" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= *//p')
  if [ -z "$v" ]; then echo 255; else echo $((v / 16843009)); fi
}

# e2e_spy_opacity FILE: from now on, writes every opacity the window takes to FILE, one a line,
# until the window has gone. One X client that X tells of each change, instead of a sample per
# process started: on a slow machine a fade of a few hundred milliseconds falls between samples.
# Returns once the spy has written its first line (the opacity now): it is then watching.
e2e_spy_opacity() {
  local file=$1
  xprop -spy -id "$E2E_WIN" _NET_WM_WINDOW_OPACITY >"$file.raw" 2>/dev/null &
  E2E_SPY_PID=$!
  E2E_PIDS+=("$E2E_SPY_PID")
  e2e_poll 30 test -s "$file.raw" || { echo "e2e: the opacity spy wrote nothing" >&2; return 2; }
  E2E_SPY_RAW="$file.raw" E2E_SPY="$file"
}
_e2e_spy_ended() { ! kill -0 "$E2E_SPY_PID" 2>/dev/null; }
# e2e_spied: the opacities the spy has written, 0..255, into E2E_SPY (absent is 255). Once the
# program has ended, the spy's last lines are waited for: it ends when X tells it that the window
# is gone, after every change before.
e2e_spied() {
  kill -0 "$E2E_APP" 2>/dev/null || e2e_poll 10 _e2e_spy_ended || true
  sed -n 's/.*= *\([0-9][0-9]*\).*/\1/p; /not found/s/.*/-1/p' "$E2E_SPY_RAW" |
    awk '{ print ($1 < 0 ? 255 : int($1 / 16843009)) }' >"$E2E_SPY"
}

_e2e_faded_in() { [ "$(e2e_opacity)" = "$E2E_FADED_IN" ]; }
# Waits until the fade-in has ended.
e2e_faded_in() {
  e2e_poll 30 _e2e_faded_in && return 0
  echo "e2e: no fade-in to $E2E_FADED_IN (opacity $(e2e_opacity) on window $E2E_WIN); the program's output:" >&2
  cat "$E2E_TMP/app.log" >&2
  ps -o pid,stat,etime,args -p "$E2E_APP" >&2 || true
  return 2
}

# Pointer actions at window coordinates.
e2e_move() { xdotool mousemove $((E2E_X + $1)) $((E2E_Y + $2)); }
e2e_click() { e2e_move "$1" "$2"; xdotool click "${3:-1}"; }

# e2e_shot FILE: what is really on screen over the window.
e2e_shot() {
  import -window root -crop "${E2E_WIDTH}x${E2E_HEIGHT}+${E2E_X}+${E2E_Y}" +repage "$1" 2>/dev/null
}

# e2e_differs SHOT PICTURE GEOMETRY: prints the number of pixels of the region (WxH+X+Y) that
# differ, and succeeds, whether they differ or not; fails, saying why, only when the pictures
# cannot be read or compared. (compare exits 1 when any pixel differs and 2 on an error; its
# count may come in floating-point form.)
e2e_differs() {
  local out rc=0
  convert "$1" -crop "$3" +repage "$E2E_TMP/region-a.png" || return 2
  convert "$2" -crop "$3" +repage "$E2E_TMP/region-b.png" || return 2
  out=$(compare -metric AE -fuzz 4% "$E2E_TMP/region-a.png" "$E2E_TMP/region-b.png" null: 2>&1) ||
    rc=$?
  if [ $rc -gt 1 ] || ! [[ $out =~ ^[0-9]+(\.[0-9]+)?([eE][+]?[0-9]+)?( |$) ]]; then
    echo "e2e: comparing $1 with $2 over $3 failed (exit code $rc): $out" >&2
    return 2
  fi
  printf '%.0f\n' "${out%% *}"
}

# Which padlock is on screen: prints open, closed or unknown. The regions are the shackle and the
# keyhole plate, which no control covers. One ImageMagick process reads the screen (x:root, which
# sees this window as import does) and makes both comparisons, each region set side by side with
# the same padding in all three: in the emulated PC a process start costs about half a second, and
# the solver looks many times.
E2E_PADLOCK_REGIONS=(220x100+140+40 60x44+216+296)
e2e_padlock() {
  local args=(x:root -crop "${E2E_WIDTH}x${E2E_HEIGHT}+${E2E_X}+${E2E_Y}" +repage -write mpr:shot
              +delete "$E2E_PICTURES/open.png" -write mpr:open +delete
              "$E2E_PICTURES/closed.png" -write mpr:closed +delete)
  local picture region out total_open total_closed
  for picture in shot open closed; do
    args+=("(")
    for region in "${E2E_PADLOCK_REGIONS[@]}"; do
      args+=("(" "mpr:$picture" -crop "$region" +repage ")")
    done
    args+=(-append -write "mpr:$picture-regions" +delete ")")
  done
  args+=(-fuzz 4% -metric AE -format '%[distortion]\n'
         "(" mpr:shot-regions mpr:open-regions -compare -write info: +delete ")"
         "(" mpr:shot-regions mpr:closed-regions -compare ")" info:)
  out=$(convert "${args[@]}" 2>&1) ||
    { echo "unknown (reading the screen failed: ${out//$'\n'/ })"; return 0; }
  { read -r total_open && read -r total_closed; } <<<"$out"
  if ! [[ "$total_open" =~ ^[0-9]+$ && "$total_closed" =~ ^[0-9]+$ ]]; then
    echo "unknown (comparing failed: ${out//$'\n'/ })"
  elif [ "$total_open" -lt 50 ] && [ "$total_closed" -gt 1000 ]; then
    echo open
  elif [ "$total_closed" -lt 50 ] && [ "$total_open" -gt 1000 ]; then
    echo closed
  else
    echo "unknown (differs from open: $total_open, from closed: $total_closed)"
  fi
}

# Pointer actions at a control's centre, by its name.
e2e_move_to() { e2e_move ${E2E_CENTRE[$1]}; }
e2e_click_on() { e2e_click ${E2E_CENTRE[$1]} "${2:-1}"; }
