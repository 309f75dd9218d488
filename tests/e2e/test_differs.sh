# e2e_differs, as the tests use it (under set -euo pipefail, in a command substitution): a picture
# against itself, against a copy three pixels apart, over regions that hold some or none of those
# pixels; and a picture that cannot be read, which must fail with a word.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

a="$E2E_TMP/a.png"
b="$E2E_TMP/b.png"
convert -size 40x30 xc:'rgb(128,128,128)' "$a"
convert "$a" -fill 'rgb(255,0,0)' -draw 'point 1,1' -draw 'point 5,7' -draw 'point 30,20' "$b"

failures=0
# picture, other picture, region, pixels that differ
while read -r first second region want; do
  got=$(e2e_differs "$E2E_TMP/$first" "$E2E_TMP/$second" "$region")
  if [ "$got" = "$want" ]; then
    echo "ok: $first / $second over $region: $got"
  else
    echo "FAIL: $first / $second over $region: $got pixels differ, not $want"
    failures=$((failures + 1))
  fi
done <<'CASES'
a.png a.png 40x30+0+0 0
a.png b.png 40x30+0+0 3
b.png a.png 40x30+0+0 3
a.png b.png 10x10+0+0 2
a.png b.png 10x10+28+18 1
a.png b.png 20x5+15+0 0
CASES

# The tolerance of the window tests applies: a few pixels apart is "fewer than 50".
differs=$(e2e_differs "$a" "$b" 40x30+0+0)
[ "$differs" -lt 50 ] || { echo "FAIL: $differs is not fewer than 50"; failures=$((failures + 1)); }

# A real error fails, and says why.
rc=0
err=$( (e2e_differs "$E2E_TMP/missing.png" "$a" 40x30+0+0 >/dev/null) 2>&1) || rc=$?
if [ $rc -eq 0 ] || [ -z "$err" ]; then
  echo "FAIL: a missing picture gave exit code $rc and said: $err"
  failures=$((failures + 1))
else
  echo "ok: a missing picture fails ($rc)"
fi

[ $failures -eq 0 ] || exit 1
echo PASS
