# The start of a sandboxed run (kit/sandbox.py), inside the sandbox: bash, as the sandbox's
# unprivileged user, with the limits already set.
#
#   sandbox.sh STATUS-FD template             makes a Wine prefix at $WINEPREFIX
#   sandbox.sh STATUS-FD run PROGRAM [ARGS]   copies the template prefix to $WINEPREFIX, starts a
#                                             private X display and runs PROGRAM under Wine
#
# What the start says to the kit goes to STATUS-FD, a line each: "setup: WHAT failed" (then exit
# 125), "started" when the program starts, "exit CODE" when Wine ends. The program's own output
# is Wine's standard output and error. Nothing started here outlives the sandbox: its pid
# namespace ends with it.
set -u
status=$1 mode=$2
shift 2
say() { printf '%s\n' "$*" >&"$status"; }
fail() { say "setup: $1 failed"; exit 125; }

if [ "$mode" = template ]; then
  "$WINELOADER" wineboot.exe -i {status}>&- >/dev/null 2>&1 || fail wineboot
  # Without a window manager Wine waits 2 s on every hide of an active window unless unmanaged.
  "$WINELOADER" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    {status}>&- >/dev/null 2>&1 || fail "setting the X11 driver"
  # A program that crashes ends at once, its backtrace on the error output, with no dialog
  # that would hold it until the time limit.
  "$WINELOADER" reg.exe add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 \
    /f {status}>&- >/dev/null 2>&1 || fail "setting the crash dialog"
  "$WINESERVER" -w {status}>&- || fail "waiting for the Wine server"
  [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot (no system.reg)"
  exit 0
fi

mkdir -p "$WINEPREFIX" && cp -R /sandbox/.template/. "$WINEPREFIX" || fail "copying the prefix"
# A display of the run's own: no other program reaches it (a private /tmp, no network).
mkfifo /tmp/.display-number || fail "making the display's pipe"
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp {status}>&- 4>/tmp/.display-number \
  >/dev/null 2>&1 </dev/null &
number=""
read -r -t 30 number </tmp/.display-number || true
[[ "$number" =~ ^[0-9]+$ ]] || fail "starting Xvfb"
export DISPLAY=":$number"
say started
# Standard input is the run's own (kit/sandbox.py: a pipe of what the kit gives, or /dev/null).
"$WINELOADER" "$@" {status}>&-
code=$?
say "exit $code"
exit "$code"
