# shellcheck shell=bash
# A throw-away account for the tests that run as an ordinary user. Source it; it needs root.
# account_make NAME HOME: makes the account (a system user with a group of its own, no login, the
# given home) and sets ACCOUNT_UID, ACCOUNT_GID; account_remove: stops Wine's servers of the
# prefixes named, by the user, then every process of the account by its pid, then removes the
# account. as_user COMMAND...: runs a command as that user with a clean environment (only HOME,
# USER, LOGNAME, PATH, LANG), no groups, and no input.
# Sourced by another account than root, it skips the test that sources it (exit 77).
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: making an account and taking its identity needs root"
  exit 77
fi
ACCOUNT_NAME=""
ACCOUNT_UID=""
ACCOUNT_GID=""
ACCOUNT_HOME=""

account_make() {
  useradd --system --user-group --no-create-home --home-dir "$2" --shell /usr/sbin/nologin "$1"
  ACCOUNT_NAME=$1
  ACCOUNT_HOME=$2
  ACCOUNT_UID=$(id -u "$1")
  ACCOUNT_GID=$(id -g "$1")
}

as_user() {
  setpriv --reuid="$ACCOUNT_UID" --regid="$ACCOUNT_GID" --clear-groups env -i HOME="$ACCOUNT_HOME" \
    USER="$ACCOUNT_NAME" LOGNAME="$ACCOUNT_NAME" PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    LANG=C.UTF-8 "$@" </dev/null
}

account_remove() {  # account_remove [WINEPREFIX...]
  [ -n "$ACCOUNT_NAME" ] || return 0
  local prefix pid left
  for prefix in "$@"; do
    [ -d "$prefix" ] || continue
    as_user env WINEPREFIX="$prefix" timeout 20 wineserver -k 2>/dev/null || true
  done
  for _ in $(seq 100); do
    left=$(pgrep -u "$ACCOUNT_UID" || true)
    [ -n "$left" ] || break
    for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 0.1
  done
  [ -z "$(pgrep -u "$ACCOUNT_UID" || true)" ] || echo "account: processes of $ACCOUNT_NAME are left" >&2
  userdel "$ACCOUNT_NAME" || echo "account: could not remove $ACCOUNT_NAME" >&2
  ACCOUNT_NAME=""
}
