#!/usr/bin/env bash
# Tolvane as a real service under Wine's service manager: install, start (the listed
# programs start hidden, an ended one is started again by the 15 s watchdog), a second
# copy of the host that ends itself at its start request, stop (the main client
# program's window, read from its settings store, is asked to close; a program that
# runs on gets the 10 s grace and is then killed by name, as is every process whose name
# holds "LMSERVICE.EXE"; everything listed is gone), a start that ends the host (the
# same PATH listed twice; the programs end with it), a host killed hard (its programs end
# with it), uninstall, and a run outside the service manager. One private
# Wine prefix and session per run; bounded in time.
# Usage: wine_service_test.sh <folder of Tolvane.exe and ferrow_tlvprobe.exe>
set -uo pipefail
bin="$(cd "$1" && pwd)"
source "$(dirname "$0")/../support/wine_env.sh"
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

# A private prefix.
make_wine_prefix "$bin/../wineprefix"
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
probe stray_lmSERVICE stay
printf '[SYSTEM]\r\nServerIP=127.0.0.1\r\n[client]\r\nPATH=%s\r\nBOOL=1\r\n[quit]\r\nPATH=%s\r\nBOOL=1\r\n[stay]\r\nPATH=%s\r\nBOOL=1\r\n[off]\r\nPATH=%s\r\nBOOL=0\r\n' \
  "${tag}_LMService.exe" "${tag}_quit.exe" "C:\\tlvsvc\\${tag}_stay.exe" "${tag}_off.exe" \
  >"$app/LMMService.ini"

starts() { grep -c '^start' "$app/${tag}_$1.exe.log" 2>/dev/null || echo 0; }
has_handle() { grep -q '^handle' "$app/${tag}_LMService.exe.log" 2>/dev/null; }
state_is() { w sc query "${2:-$service}" | grep -q "STATE *: *$1"; }
settings='HKCU\Software\VB and VBA Program Settings\1\LMService'
store_handle() {  # the main client program's window handle, where it keeps it
  local handle
  handle="$(awk '/^handle/ {print $2}' "$app/${tag}_LMService.exe.log" | tail -1)"
  w reg add "$settings" /v hWnd /d "$handle" /f >/dev/null
}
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

# A program that is not listed but whose name holds "LMSERVICE.EXE" (in another letter case).
"$wine" "C:\\tlvsvc\\${tag}_stray_lmSERVICE.exe" >/dev/null 2>&1 &
check "an unlisted program named like the main client runs" wait_for 20 \
  bash -c "grep -q '^start' '$app/${tag}_stray_lmSERVICE.exe.log' 2>/dev/null"

# A second copy of the host, registered as another service, ends itself at its start
# request while the first runs; nothing of its own list starts.
second="tlvsecond$$"
mkdir -p "$WINEPREFIX/drive_c/tlvsvc2"
cp "$bin/Tolvane.exe" "$WINEPREFIX/drive_c/tlvsvc2/"
cp "$bin/ferrow_tlvprobe.exe" "$app/${tag}_second.exe"
printf '[second]\r\nPATH=C:\\tlvsvc\\%s\r\nBOOL=1\r\n' "${tag}_second.exe" \
  >"$WINEPREFIX/drive_c/tlvsvc2/LMMService.ini"
w sc create "$second" binpath= 'C:\tlvsvc2\Tolvane.exe' >/dev/null
w net start "$second" >/dev/null
check "a second copy of the host ends itself at its start request" wait_for 20 state_is 1 "$second"
sleep 1
check "... without starting its programs" test "$(starts second)" -eq 0
check "... and the first copy runs on" state_is 4

# Stop: the close request reaches the main client's window, then everything goes.
store_handle
check "the listed programs run before the stop" \
  bash -c "[ \"\$1\" -eq 1 ] && [ \"\$2\" -eq 1 ]" _ "$(running LMService)" "$(running stay)"
w net stop "$service" >/dev/null
check "the service stops" wait_for 30 state_is 1
check "... and its stopped state tells no failure" \
  bash -c "timeout 60 '$wine' sc query '$service' 2>/dev/null | grep -q 'WIN32_EXIT_CODE *: 0 '"
check "the main client program was asked to close" grep -q '^closed' "$app/${tag}_LMService.exe.log"
check "the unlisted program named like the main client is killed" test "$(running stray)" -eq 0
check "no listed program runs after the stop" test "$(running)" -eq 0

# The second copy, started now that the first has stopped, runs and starts its program
# (so it ended itself above because of the first copy, not because it could not run).
w net start "$second" >/dev/null
check "the second copy runs once the first has stopped" wait_for 20 \
  bash -c "grep -q '^start' '$app/${tag}_second.exe.log' 2>/dev/null"
w net stop "$second" >/dev/null
wait_for 30 state_is 1 "$second" || echo "# the second copy did not stop"
w sc delete "$second" >/dev/null

# The main client program handles the close request but runs on: the host waits the
# grace of 10 s for it, then kills it by name. Without a stored handle it is not asked.
printf '[client]\r\nPATH=%s\r\nBOOL=1\r\n' "${tag}_LMService.exe" >"$app/LMMService.ini"
echo linger >"$app/${tag}_LMService.exe.mode"
for stored in yes no; do
  rm -f "$app/${tag}_LMService.exe.log"
  w net start "$service" >/dev/null
  wait_for 20 state_is 4 && wait_for 20 has_handle || echo "# the main client did not start"
  if [ "$stored" = yes ]; then store_handle; else w reg delete "$settings" /v hWnd /f >/dev/null; fi
  began=$(date +%s)
  w net stop "$service" >/dev/null
  check "handle stored: $stored - the service stops" wait_for 40 state_is 1
  took=$(( $(date +%s) - began ))
  if [ "$stored" = yes ]; then
    check "... the close request was handled" grep -q '^closed' "$app/${tag}_LMService.exe.log"
    check "... and the host waited the grace before the kill (${took} s)" test "$took" -ge 9
  else
    check "... no close request was sent" bash -c "! grep -q '^closed' '$app/${tag}_LMService.exe.log'"
  fi
  check "... the main client program is gone" test "$(running LMService)" -eq 0
done

# A host that dies (killed by hand, crashed) takes its programs with it: they run in its job,
# which closes with it.
printf '[client]\r\nPATH=%s\r\nBOOL=1\r\n[stay]\r\nPATH=%s\r\nBOOL=1\r\n' "${tag}_LMService.exe" \
  "${tag}_stay.exe" >"$app/LMMService.ini"
echo window >"$app/${tag}_LMService.exe.mode"
rm -f "$app/${tag}_LMService.exe.log" "$app/${tag}_stay.exe.log"
w net start "$service" >/dev/null
stay_started() { grep -q '^start' "$app/${tag}_stay.exe.log" 2>/dev/null; }
wait_for 20 state_is 4 && wait_for 20 has_handle && wait_for 20 stay_started ||
  echo "# the programs did not start"
check "the listed programs run before the host is killed" \
  bash -c "[ \"\$1\" -eq 1 ] && [ \"\$2\" -eq 1 ]" _ "$(running LMService)" "$(running stay)"
w taskkill /F /IM Tolvane.exe >/dev/null
none_running() { [ "$(running)" -eq 0 ]; }
check "killed, the host takes its programs with it" wait_for 20 none_running
w net stop "$service" >/dev/null
wait_for 30 state_is 1 || echo "# the service did not stop after the kill"

# The same PATH twice: the host ends itself after starting both copies and logs it.
printf '[one]\r\nPATH=%s\r\nBOOL=1\r\n[two]\r\nPATH=%s\r\nBOOL=1\r\n' "${tag}_stay.exe" "${tag}_stay.exe" \
  >"$app/LMMService.ini"
rm -f "$app/${tag}_stay.exe.log"
w net start "$service" >/dev/null
check "a PATH listed twice ends the host" wait_for 20 state_is 1
exit_codes() { w sc query "$service" | grep -q "WIN32_EXIT_CODE *: $1 " && w sc query "$service" | grep -q "SERVICE_EXIT_CODE *: $2 "; }
check "... and its stopped state tells the failure (1066, service-specific 1)" exit_codes 1066 1
check "... with the error entry" \
  grep -aq 'LMMService-StartMe Error! Error Code:This key is already associated' "$app/Error.log"
check "... and both copies end with it" wait_for 20 none_running

# Uninstall.
w 'C:\tlvsvc\Tolvane.exe' -uninstall >/dev/null
check "-uninstall removes the service" bash -c "! timeout 60 '$wine' sc query '$service' 2>/dev/null | grep -q STATE"

# Outside the service manager the program cannot connect and ends (after Wine's wait).
timeout 60 "$wine" 'C:\tlvsvc\Tolvane.exe' >/dev/null 2>&1
check "run outside the service manager, it ends with exit code 1" test $? -eq 1

echo "$failures failed"
[ "$failures" -eq 0 ]
