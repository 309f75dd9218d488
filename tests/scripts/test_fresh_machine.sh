#!/usr/bin/env bash
# test_fresh_machine.sh SOURCE_DIR
# scripts/test on a new machine that can run 32-bit code: 32-bit Wine is there only once setup has
# installed it, so the run must ask whether this machine runs 32-bit programs after setup, not
# before. In a copy of the sources, setup is a stand-in that "installs" 32-bit Wine (a marker file)
# and the probe answers yes only once it is there; `scripts/test --plan` then says where the i686
# tests run. The same with a setup that installs nothing of the kind: the emulated PC.
set -euo pipefail
src=${1:?usage: test_fresh_machine.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$work") 2>/dev/null ||
  (cd "$src" && tar --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -)

marker=$work/wine32-installed
cat >"$work/scripts/runs-32-bit" <<TXT
#!/usr/bin/env bash
echo "probe: \$([ -e "$marker" ] && echo yes || echo no)" >>"$work/order"
[ -e "$marker" ]
TXT
for installs in yes no; do
  rm -f "$marker" "$work/order"
  cat >"$work/scripts/setup" <<TXT
#!/usr/bin/env bash
echo "setup \$*" >>"$work/order"
[ $installs = no ] || touch "$marker"
TXT
  chmod +x "$work/scripts/setup" "$work/scripts/runs-32-bit"
  # The probe's answer on this machine before setup: no, as on a new machine.
  ! "$work/scripts/runs-32-bit" || fail "the stand-in probe says yes before setup"
  rm -f "$work/order"
  out=$("$work/scripts/test" --plan </dev/null 2>&1) || fail "scripts/test --plan: $out"
  order=$(tr '\n' ' ' <"$work/order")
  if [ $installs = yes ]; then
    [ "$order" = "setup --no-image probe: yes " ] || fail "setup and the probe ran as: $order"
    grep -q "the i686 tests run under 32-bit Wine on this machine" <<<"$out" ||
      fail "a machine that runs 32-bit Wine after setup was taken for one that cannot: $out"
    grep -q "emulated PC" <<<"$out" && fail "the emulated PC was chosen: $out"
  else
    [ "$order" = "setup --no-image probe: no " ] || fail "setup and the probe ran as: $order"
    grep -q "cannot execute 32-bit code: the i686 tests run in an emulated PC" <<<"$out" ||
      fail "a machine without 32-bit Wine after setup was not given the emulated PC: $out"
  fi
  echo "ok: setup installs 32-bit Wine: $installs; scripts/test --plan says: $(grep 'i686 tests' <<<"$out")"
done
echo PASS
