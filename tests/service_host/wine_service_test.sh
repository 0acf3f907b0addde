#!/usr/bin/env bash
# Tolvane as a real service under Wine's service manager: install, start (the listed
# programs start hidden, an ended one is started again by the 15 s watchdog), stop (the
# main client program's window is asked to close, everything listed is gone), a start
# that ends the host (the same PATH listed twice), uninstall, and a run outside the
# service manager. One private Wine prefix and session per run; bounded in time.
# Usage: wine_service_test.sh <folder of Tolvane.exe and ferrow_tlvprobe.exe>
set -uo pipefail
bin="$(cd "$1" && pwd)"
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
work="$(mktemp -d /tmp/tolvane-wine.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
service="Lumora Ferrow Service"
failures=0

cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAILED - $what"; failures=$((failures + 1)); fi
}
# Polls a command every 0.5 s for at most $1 seconds.
wait_for() {
  local limit=$(( $1 * 2 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.5; done
  return 1
}
w() { timeout 60 "$wine" "$@" 2>/dev/null | tr -d '\r'; }

# A private prefix: a copy of the build's test prefix (making one takes minutes).
template="$bin/../wineprefix"
if [ -f "$template/system.reg" ]; then
  cp -a "$template" "$WINEPREFIX"
else
  mkdir -p "$WINEPREFIX"
  timeout 400 "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
"$wineserver" -p  # one session for every command below

app="$WINEPREFIX/drive_c/tlvsvc"
tag="tlvw$$"
mkdir -p "$app"
cp "$bin/Tolvane.exe" "$app/"
probe() {  # probe <name> <mode>
  cp "$bin/ferrow_tlvprobe.exe" "$app/${tag}_$1.exe"
  echo "$2" >"$app/${tag}_$1.exe.mode"
}
cp "$bin/ferrow_tlvprobe.exe" "$app/list.exe"
probe LMService window
probe quit exit
probe stay stay
probe off stay
printf '[SYSTEM]\r\nServerIP=127.0.0.1\r\n[client]\r\nPATH=%s\r\nBOOL=1\r\n[quit]\r\nPATH=%s\r\nBOOL=1\r\n[stay]\r\nPATH=%s\r\nBOOL=1\r\n[off]\r\nPATH=%s\r\nBOOL=0\r\n' \
  "${tag}_LMService.exe" "${tag}_quit.exe" "C:\\tlvsvc\\${tag}_stay.exe" "${tag}_off.exe" \
  >"$app/LMMService.ini"

starts() { grep -c '^start' "$app/${tag}_$1.exe.log" 2>/dev/null || echo 0; }
has_handle() { grep -q '^handle' "$app/${tag}_LMService.exe.log" 2>/dev/null; }
state_is() { w sc query "$service" | grep -q "STATE *: *$1"; }
# How many processes run whose name contains ${tag}_<text> (Wine's tasklist prints nothing
# here, so a probe copy lists them).
running() {
  rm -f "$app/list.exe.log"
  echo "list ${tag}_${1:-}" >"$app/list.exe.mode"
  w 'C:\tlvsvc\list.exe' >/dev/null
  if grep -q '^listed' "$app/list.exe.log" 2>/dev/null; then
    grep -c '^process' "$app/list.exe.log" || true
  else
    echo "-1"
  fi
}

# Install.
w 'C:\tlvsvc\Tolvane.exe' -INSTALL >/dev/null
key="HKLM\\System\\CurrentControlSet\\Services\\$service"
check "-INSTALL installs the service with automatic start" \
  bash -c "timeout 60 '$wine' reg query '$key' /v Start 2>/dev/null | grep -q 0x2"
check "the TimerInterval parameter is stored" \
  bash -c "timeout 60 '$wine' reg query '$key\\Parameters' /v TimerInterval 2>/dev/null | grep -q 1000"

# Start: the active entries start (relative ones from the application folder).
w net start "$service" >/dev/null
check "the service runs" wait_for 20 state_is 4
check "the main client program starts" wait_for 20 has_handle
check "the other active entries start" wait_for 20 bash -c "[ \$(grep -c '^start' '$app/${tag}_stay.exe.log' 2>/dev/null) -ge 1 ]"
check "the working folder is the application folder" \
  grep -qi '^start [0-9]* C:\\tlvsvc'$'\r''\?$' "$app/${tag}_quit.exe.log"
check "the watchdog starts an ended program again" wait_for 30 bash -c "[ \$(grep -c '^start' '$app/${tag}_quit.exe.log' 2>/dev/null) -ge 2 ]"
check "an entry with BOOL=0 does not start" test "$(starts off)" -eq 0

# Stop: the close request reaches the main client's window, then everything goes.
handle="$(awk '/^handle/ {print $2}' "$app/${tag}_LMService.exe.log" | tail -1)"
w reg add 'HKCU\Software\VB and VBA Program Settings\1\LMService' /v hWnd /d "$handle" /f >/dev/null
check "the listed programs run before the stop" \
  bash -c "[ \"\$1\" -eq 1 ] && [ \"\$2\" -eq 1 ]" _ "$(running LMService)" "$(running stay)"
w net stop "$service" >/dev/null
check "the service stops" wait_for 30 state_is 1
check "the main client program was asked to close" grep -q '^closed' "$app/${tag}_LMService.exe.log"
check "no listed program runs after the stop" test "$(running)" -eq 0

# The same PATH twice: the host ends itself after starting both copies and logs it.
printf '[one]\r\nPATH=%s\r\nBOOL=1\r\n[two]\r\nPATH=%s\r\nBOOL=1\r\n' "${tag}_stay.exe" "${tag}_stay.exe" \
  >"$app/LMMService.ini"
rm -f "$app/${tag}_stay.exe.log"
w net start "$service" >/dev/null
check "a PATH listed twice ends the host" wait_for 20 state_is 1
check "... with the error entry" \
  grep -aq 'LMMService-StartMe Error! Error Code:This key is already associated' "$app/Error.log"
check "... and both copies keep running" test "$(running stay)" -eq 2

# Uninstall.
w 'C:\tlvsvc\Tolvane.exe' -uninstall >/dev/null
check "-uninstall removes the service" bash -c "! timeout 60 '$wine' sc query '$service' 2>/dev/null | grep -q STATE"

# Outside the service manager the program cannot connect and ends (after Wine's wait).
timeout 60 "$wine" 'C:\tlvsvc\Tolvane.exe' >/dev/null 2>&1
check "run outside the service manager, it ends with exit code 1" test $? -eq 1

echo "$failures failed"
[ "$failures" -eq 0 ]
