#!/usr/bin/env bash
# test_host_sources.sh SOURCE_DIR
# scripts/i686-vm/host-sources on an apt configuration of its own (APT_CONFIG), read through the
# real apt-config: of one-line and deb822 entries only the binary suites of the guest's release
# are kept, with their keyrings; other releases, other distributions, source and disabled
# entries, and files apt itself does not read, are left out; the proxy and pinning settings come
# along; a host with no entry of the release is told to name a sources file, and one named is read.
set -euo pipefail
src=${1:?usage: test_host_sources.sh SOURCE_DIR}
work=""
trap 'rm -rf ${work:+"$work"}' EXIT
work=$(mktemp -d)
etc=$work/etc
mkdir -p "$etc/sources.list.d" "$etc/preferences.d" "$work/keys"
: >"$work/keys/one.gpg"
: >"$work/keys/two.gpg"
cat >"$work/apt.conf" <<CONF
Dir::Etc "$etc";
Acquire::http::Proxy "http://proxy.example.invalid:3142";
Acquire::Check-Valid-Until "false";
Acquire::Languages "none";
CONF
cat >"$etc/sources.list" <<LIST
# a comment
deb [arch=amd64,i386 signed-by=$work/keys/one.gpg] http://packages.example.invalid/d bookworm main contrib
deb-src http://packages.example.invalid/d bookworm main
deb http://other.example.invalid/u jammy main
LIST
cat >"$etc/sources.list.d/second.sources" <<SOURCES
Types: deb
URIs: http://packages.example.invalid/s
Suites: bookworm-security trixie-security
Components: main
Signed-By: $work/keys/two.gpg

Types: deb
URIs: http://packages.example.invalid/off
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://vendor.example.invalid/x
Suites: nodistro
Components: main
SOURCES
echo "deb http://packages.example.invalid/farm bookworm main" >"$etc/sources.list.d/farm.list.disabled"
printf 'Package: *\nPin: origin packages.example.invalid\nPin-Priority: 600\n' >"$etc/preferences.d/local"
export APT_CONFIG=$work/apt.conf

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

"$src/scripts/i686-vm/host-sources" bookworm "$work/out" 2>"$work/said"
check "sources" "Types: deb
Architectures: amd64 i386
Signed-By: $work/keys/one.gpg
URIs: http://packages.example.invalid/d
Suites: bookworm
Components: main contrib

Types: deb
URIs: http://packages.example.invalid/s
Suites: bookworm-security
Components: main
Signed-By: $work/keys/two.gpg" "$(cat "$work/out/sources")"
check "keyrings" "$work/keys/one.gpg
$work/keys/two.gpg" "$(cat "$work/out/keyrings")"
check "apt settings" 'Acquire::http::Proxy "http://proxy.example.invalid:3142";
Acquire::Check-Valid-Until "false";' "$(cat "$work/out/apt.conf")"
check "pinning" "$etc/preferences.d/local" "$(cat "$work/out/preferences")"
check "left out" 4 "$(grep -c 'left out' "$work/said")"
check "not read" "" "$(grep farm "$work/said" "$work/out/sources" || true)"

# No entry of the release: fails, and names the variable to set.
rc=0
"$src/scripts/i686-vm/host-sources" bullseye "$work/none" 2>"$work/said" || rc=$?
check "no entry: exit code" 1 "$rc"
check "no entry: the way out" 1 "$(grep -c PADLOCK_VM_SOURCES "$work/said")"

# A sources file named instead of the host's.
echo "deb http://packages.example.invalid/named bookworm main" >"$work/named.list"
"$src/scripts/i686-vm/host-sources" bookworm "$work/named" "$work/named.list" 2>/dev/null
check "a named file" "Types: deb
URIs: http://packages.example.invalid/named
Suites: bookworm
Components: main" "$(cat "$work/named/sources")"

[ $failures -eq 0 ] || exit 1
echo PASS
