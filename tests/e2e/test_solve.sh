# Solving the padlock the three ways a player can, on a program built with the tests' own
# combination; wrong combinations leave it closed.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display

for method in clicks chooser keys; do
  "$here/solve" "$E2E_PADLOCK" "$E2E_ANSWER" "$method"
done

# Wrong: the default build's answer, the fourth dial one off, the stored digits in storage order.
for wrong in 7530 $((E2E_ANSWER + 1)) 2864; do
  rc=0
  "$here/solve" "$E2E_PADLOCK" "$wrong" clicks || rc=$?
  [ "$rc" = 1 ] || { echo "FAIL: $wrong should leave the padlock closed (solve said $rc)"; exit 1; }
done
echo "PASS"
