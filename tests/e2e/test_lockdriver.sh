# The copy driver of scripts/verify on a program built with the tests' own combination: a table of
# lines, each with the result and the words the driver must give. A right combination that does
# not open, a wrong one that opens and a program that is not there are each reported as failures.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_display

program="Z:${E2E_PADLOCK//\//\\}"
missing="Z:${E2E_TMP//\//\\}\\absent.exe"
cases=(  # program, right, wrong, expected result, expected detail
  "$program|$E2E_ANSWER|7530|pass|opened with $E2E_ANSWER, stayed closed with 7530"
  "$program|2864|4269|fail|stayed closed with 2864"
  "$program|4269|$E2E_ANSWER|fail|opened with $E2E_ANSWER"
  "$missing|1234|4321|fail|could not be started"
)
: >"$E2E_TMP/list.txt"
for case in "${cases[@]}"; do
  IFS='|' read -r exe right wrong _ _ <<<"$case"
  printf '%s\t%s\t%s\n' "$exe" "$right" "$wrong" >>"$E2E_TMP/list.txt"
done

rc=0
timeout 600 "$E2E_ROOT/scripts/wine-run" "$(e2e_arch "$E2E_PADLOCK")" "$E2E_LOCKDRIVER" \
  "Z:${E2E_TMP//\//\\}\\list.txt" >"$E2E_TMP/out.txt" 2>"$E2E_TMP/err.txt" || rc=$?
cat "$E2E_TMP/out.txt"
failed=0
if [ "$rc" != 1 ]; then
  echo "FAIL: lockdriver exit $rc, expected 1 (a copy failed)"
  cat "$E2E_TMP/err.txt"
  failed=1
fi
if [ "$(wc -l <"$E2E_TMP/out.txt")" != "${#cases[@]}" ]; then
  echo "FAIL: one line per copy expected"
  failed=1
fi
line=0
for case in "${cases[@]}"; do
  line=$((line + 1))
  IFS='|' read -r exe right wrong result detail <<<"$case"
  IFS=$'\t' read -r got_exe got_result got_detail < <(sed -n "${line}p" "$E2E_TMP/out.txt")
  if [ "$got_exe" = "$exe" ] && [ "$got_result" = "$result" ] &&
    [[ "$got_detail" == "$detail"* ]]; then
    echo "ok   $right/$wrong: $result, $detail"
  else
    echo "FAIL $right/$wrong: expected $result, '$detail'; got '$got_result', '$got_detail'"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
