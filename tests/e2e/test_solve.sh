# Solving the padlock the three ways a player can set the dials, on a program built with the
# tests' own combination: one start for each way, a wrong combination first (it must leave the
# padlock closed), then the right one (it must open it). The wrong ones: the default build's
# answer, the fourth dial one off, the stored digits in storage order.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display

wrong=(7530 "${E2E_ANSWER:0:3}$(((${E2E_ANSWER:3:1} + 1) % 10))" 2864)
methods=(clicks chooser keys)
for i in 0 1 2; do
  rc=0
  "$here/solve" "$E2E_PADLOCK" "${wrong[$i]},$E2E_ANSWER" "${methods[$i]}" || rc=$?
  case $rc in
    0) ;;
    3) echo "FAIL: ${wrong[$i]} by ${methods[$i]} opened the padlock"; exit 1 ;;
    1) echo "FAIL: $E2E_ANSWER by ${methods[$i]} (after ${wrong[$i]}) left it closed"; exit 1 ;;
    *) echo "FAIL: solve by ${methods[$i]} failed ($rc)"; exit 1 ;;
  esac
done
echo "PASS"
