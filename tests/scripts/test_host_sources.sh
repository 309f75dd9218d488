#!/usr/bin/env bash
# test_host_sources.sh SOURCE_DIR
# scripts/i686-vm/host-sources on an apt configuration of its own (APT_CONFIG), read through the
# real apt: of one-line and deb822 entries only the binary suites of the guest's release are kept,
# with their keyrings; other releases, other distributions, source and disabled entries (Enabled
# no or false), and files apt itself does not read, are left out; keys are read in any case; a
# Signed-By fingerprint brings the trusted keyrings; a suite alias counts by the codename of the
# release file apt fetched for it (two local repositories, fetched by the real `apt-get update`
# into this test's own state folder); the proxy (in any case) and pinning settings come along; a
# host with no entry of the release is told to name a sources file, and one named is read.
set -euo pipefail
src=${1:?usage: test_host_sources.sh SOURCE_DIR}
work=""
trap '[ -n "${KEEP:-}" ] || rm -rf ${work:+"$work"}' EXIT
work=$(mktemp -d)
chmod 755 "$work"
etc=$work/etc
mkdir -p "$etc/sources.list.d" "$etc/preferences.d" "$etc/apt.conf.d" "$etc/trusted.gpg.d" \
  "$work/keys" "$work/state/lists/partial" "$work/cache"
: >"$work/keys/one.gpg"
: >"$work/keys/two.gpg"
: >"$etc/trusted.gpg.d/local.asc"
cat >"$work/apt.conf" <<CONF
Dir::Etc "$etc";
Dir::State "$work/state";
Dir::Cache "$work/cache";
APT::Architectures { "amd64"; "i386"; };
APT::Sandbox::User "root";
Acquire::HTTP::Proxy "http://proxy.example.invalid:3142";
Acquire::Check-Valid-Until "false";
Acquire::Languages "none";
CONF

# Two local repositories, each a suite named by its alias: one stands for bookworm, one for trixie.
repo() {  # repo NAME SUITE CODENAME
  local dists=$work/$1/dists/$2 arch
  for arch in amd64 i386; do
    mkdir -p "$dists/main/binary-$arch"
    printf 'Package: padlock-probe\nVersion: 1\nArchitecture: %s\nFilename: pool/p.deb\nSize: 1\n' \
      "$arch" >"$dists/main/binary-$arch/Packages"
  done
  {
    printf 'Suite: %s\nCodename: %s\nDate: %s\nArchitectures: amd64 i386\nComponents: main\nSHA256:\n' \
      "$2" "$3" "$(date -Ru)"
    for arch in amd64 i386; do
      printf ' %s %s main/binary-%s/Packages\n' \
        "$(sha256sum <"$dists/main/binary-$arch/Packages" | cut -c1-64)" \
        "$(stat -c %s "$dists/main/binary-$arch/Packages")" "$arch"
    done
  } >"$dists/Release"
}
repo old oldstable bookworm
repo new stable trixie
local_entries="deb [trusted=yes] file:$work/old oldstable main
deb [trusted=yes] file:$work/new stable main"

cat >"$etc/sources.list" <<LIST
# a comment
deb [arch=amd64 signed-by=$work/keys/one.gpg] http://packages.example.invalid/d bookworm main contrib
deb-src [signed-by=$work/keys/one.gpg] http://packages.example.invalid/d bookworm main
deb http://other.example.invalid/u jammy main
$local_entries
LIST
cat >"$etc/sources.list.d/second.sources" <<SOURCES
Types: deb
URIs: http://packages.example.invalid/s
Suites: bookworm-security trixie-security
Components: main
Signed-By: $work/keys/two.gpg

# a stanza of comments alone

Types: deb
URIs: http://packages.example.invalid/off
Suites: bookworm
Components: main
Enabled: no

types: deb
uris: http://packages.example.invalid/false
suites: bookworm
components: main
enabled: false

Types: deb
URIs: http://vendor.example.invalid/x
Suites: nodistro
Components: main

types: deb
uris: http://packages.example.invalid/lower
suites: bookworm-updates
components: main
signed-by: $work/keys/two.gpg

Types: deb
URIs: http://packages.example.invalid/fpr
Suites: bookworm-backports
Components: main
Signed-By: 0123456789ABCDEF0123456789ABCDEF01234567
SOURCES
echo "deb http://packages.example.invalid/farm bookworm main" >"$etc/sources.list.d/farm.list.disabled"
printf 'Package: *\nPin: origin packages.example.invalid\nPin-Priority: 600\n' >"$etc/preferences.d/local"
export APT_CONFIG=$work/apt.conf
echo "$local_entries" >"$work/local.list"
apt-get -o Dir::Etc::sourcelist="$work/local.list" -o Dir::Etc::sourceparts=- update -qq \
  >"$work/update.log" 2>&1 || { cat "$work/update.log"; echo "FAIL: apt-get update of the local repositories"; exit 1; }

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

rc=0
"$src/scripts/i686-vm/host-sources" bookworm "$work/out" 2>"$work/said" || rc=$?
check "exit code" 0 "$rc"
[ $rc -eq 0 ] || cat "$work/said"
check "sources" "Types: deb
URIs: http://packages.example.invalid/d/
Suites: bookworm
Components: main contrib
Architectures: amd64
Signed-By: $work/keys/one.gpg

Types: deb
URIs: file:$work/old/
Suites: oldstable
Components: main
Trusted: yes

Types: deb
URIs: http://packages.example.invalid/s/
Suites: bookworm-security
Components: main
Signed-By: $work/keys/two.gpg

Types: deb
URIs: http://packages.example.invalid/lower/
Suites: bookworm-updates
Components: main
Signed-By: $work/keys/two.gpg

Types: deb
URIs: http://packages.example.invalid/fpr/
Suites: bookworm-backports
Components: main
Signed-By: 0123456789ABCDEF0123456789ABCDEF01234567" "$(cat "$work/out/sources" 2>&1)"
check "keyrings: the files named, and the trusted ones for a fingerprint" "$work/keys/one.gpg
$work/keys/two.gpg
$etc/trusted.gpg.d/local.asc" "$(cat "$work/out/keyrings" 2>&1)"
check "apt settings" 'Acquire::HTTP::Proxy "http://proxy.example.invalid:3142";
Acquire::Check-Valid-Until "false";' "$(cat "$work/out/apt.conf" 2>&1)"
check "pinning" "$etc/preferences.d/local" "$(cat "$work/out/preferences" 2>&1)"
check "left out: jammy, trixie by its alias, trixie-security, nodistro" \
  "jammy
stable (codename trixie)
trixie-security
nodistro" "$(sed -n 's/^host-sources: left out [^ ]* [^ ]* //p' "$work/said")"
check "not read: disabled entries, a file apt does not read" "" \
  "$(grep -e farm -e /off -e /false "$work/said" "$work/out/sources" || true)"

# No entry of the release: fails, and names the variable to set.
rc=0
"$src/scripts/i686-vm/host-sources" bullseye "$work/none" 2>"$work/said" || rc=$?
check "no entry: exit code" 1 "$rc"
check "no entry: the way out" 1 "$(grep -c PADLOCK_VM_SOURCES "$work/said")"

# A sources file named instead of the host's, in either form.
echo "deb http://packages.example.invalid/named bookworm main" >"$work/named.list"
printf 'Types: deb\nURIs: http://packages.example.invalid/named822\nSuites: bookworm\nComponents: main\n' \
  >"$work/named.sources"
for pair in named.list:named named.sources:named822; do
  named=${pair%:*}
  rc=0
  "$src/scripts/i686-vm/host-sources" bookworm "$work/out-$named" "$work/$named" 2>"$work/said" || rc=$?
  [ $rc -eq 0 ] || cat "$work/said"
  check "a named file, $named" "Types: deb
URIs: http://packages.example.invalid/${pair#*:}/
Suites: bookworm
Components: main" "$(cat "$work/out-$named/sources" 2>&1)"
done

[ $failures -eq 0 ] || exit 1
echo PASS
