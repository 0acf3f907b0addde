#!/usr/bin/env bash
# The Windows installer under Wine, in a private prefix: its exit codes (2 options it
# refuses, 1 a user who cancels, 4 a service it cannot register, 3 a program it cannot
# replace), a silent install (files, CONFIG.INI with the given server, port and channel key, the
# service registered, running, and listed in Add/Remove Programs), an upgrade over it (the
# service stopped and started again, the programs replaced, the cafe's settings, keep lists
# and logs kept) and the uninstaller (the service and the programs gone, a game folder
# untouched).
# Usage: installer_wine_test.sh <Windows build folder>   (KEEP_WORK=1 keeps its scratch folder)
set -uo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/support/wine_env.sh"
work="$(mktemp -d /tmp/ferrow-installer-test.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
service="Lumora Ferrow Service"
failures=0
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAILED - $what"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for <seconds> <command...>: polls every 0.5 s
  local limit=$(($1 * 2)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.5; done
  return 1
}
w() { timeout 120 "$wine" "$@" 2>/dev/null | tr -d '\r'; }
state_is() { w sc query "$service" | grep -q "STATE *: *$1"; }
no_service() { ! w sc query "$service" | grep -q STATE; }
ini_value() {  # ini_value <file> <key>
  tr -d '\r' <"$1" | sed -n "s/^$2=//p"
}
setup() {  # setup <arguments...>: runs the installer, prints its exit code
  timeout 180 "$wine" "$work/ferrow-setup-x64.exe" "$@" >/dev/null 2>&1
  echo $?
}
name_holder() {  # name_holder create|delete: a service "FerrowNameHolder" shown as $service
  if [ "$1" = create ]; then
    w sc create FerrowNameHolder binPath= 'C:\windows\system32\notepad.exe' DisplayName= "$service"
  else
    w sc delete FerrowNameHolder
  fi >/dev/null
}
ended() { ! kill -0 "$1" 2>/dev/null; }
udp_port_bound() {  # udp_port_bound <port>: some socket of this network namespace has it
  awk -v port="$(printf ':%04X' "$1")" 'FNR > 1 && substr($2, length($2) - 4) == port { found = 1 }
    END { exit !found }' /proc/net/udp /proc/net/udp6
}
cancelled_setup() {  # the setup run with its pages, and a user who cancels on the first
  timeout 180 "$wine" "$work/ferrow-setup-x64.exe" >/dev/null 2>&1 &
  local setup_run=$!
  timeout 120 "$wine" "$work/cancelling-user.exe" >/dev/null 2>&1
  local user=$?
  wait "$setup_run"
  local code=$?
  [ "$user" -eq 0 ] && [ "$code" -eq 1 ]
}

bash "$root/scripts/package.sh" --windows-only --no-build --windows-build "$build" --out "$work" ||
  { echo "FAILED - package.sh"; exit 1; }
makensis -V1 -DOUTFILE="$work/cancelling-user.exe" "$root/tests/packaging/cancelling_user.nsi" ||
  { echo "FAILED - makensis cancelling_user.nsi"; exit 1; }
mkdir -p "$work/zip" && unzip -q "$work/ferrow-windows-x64.zip" -d "$work/zip"
shipped="$work/zip/ferrow"

# A private prefix.
make_wine_prefix "$build/wineprefix"
"$wineserver" -p
app="$WINEPREFIX/drive_c/Program Files/Ferrow"
game="$WINEPREFIX/drive_c/Games/Starfall"
mkdir -p "$game/Saves"
echo "level 7" >"$game/Saves/slot1.sav"

# Options a silent install refuses, with exit code 2 and nothing installed.
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  check "refused with exit code 2: $what" test "$(setup /S $args)" -eq 2
done <<'EOF'
no server given|/P2PPort=7001
a server no host name can be|/SERVERIP=cafe_server:1
a port above 32767|/SERVERIP=127.0.0.9 /P2PPort=32768
a port that is not a number|/SERVERIP=127.0.0.9 /P2PPort=7x
a channel key outside ASCII|/SERVERIP=127.0.0.9 /CHANNELKEY=clé
an empty channel key|/SERVERIP=127.0.0.9 /CHANNELKEY=
EOF
check "... and nothing was installed" test ! -e "$app"

# A user who cancels on the first page and confirms: exit code 1, nothing installed.
check "cancelled by the user with exit code 1" cancelled_setup
check "... and nothing was installed" test ! -e "$app"

# A service of another name already shown as "Lumora Ferrow Service" (a copy registered by
# hand, say): the service manager refuses the registration, exit code 4.
check "a service shown under the service's name is registered" name_holder create
check "... the install cannot register its service: exit code 4" \
  test "$(setup /S /SERVERIP=127.0.0.9 /P2PPort=7001)" -eq 4
check "... and no service of that name is registered" no_service
check "... the other service is removed again" name_holder delete

# A silent install, over the one that could not register its service.
check "a silent install ends with exit code 0" \
  test "$(setup /S /SERVERIP=127.0.0.9 /P2PPort=7001 '/GAMEROOTS=D:\;E:\Games')" -eq 0
for f in FerrowService.exe Tolvane.exe LumoraP2P.dll Dravik.dll LMMService.ini INSTALL.txt \
  licenses/zlib.txt; do
  check "$f is installed as shipped" cmp -s "$shipped/$f" "$app/$f"
done
check "the uninstaller is installed" test -f "$app/uninstall.exe"
check "CONFIG.INI names the given server" test "$(ini_value "$app/CONFIG.INI" SERVERIP)" = 127.0.0.9
check "... and the given P2P port" test "$(ini_value "$app/CONFIG.INI" P2PPort)" = 7001
check "... and the given game roots" test "$(ini_value "$app/CONFIG.INI" GAMEROOTS)" = 'D:\;E:\Games'
key='HKLM\System\CurrentControlSet\Services\Lumora Ferrow Service'
check "the service is registered for the installed Tolvane.exe, automatic start" bash -c \
  "timeout 60 '$wine' reg query '$key' 2>/dev/null | tr -d '\r' > '$work/service.reg'
   grep -qi 'ImagePath.*\"C:\\\\Program Files\\\\Ferrow\\\\Tolvane.exe\"' '$work/service.reg' &&
   grep -q 'Start.*0x2' '$work/service.reg'"
check "the service runs" wait_for 20 state_is 4
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrow'
check "Add/Remove Programs lists it with its uninstaller" bash -c \
  "timeout 60 '$wine' reg query '$uninstall_key' /v UninstallString 2>/dev/null | grep -qi 'Ferrow.uninstall.exe'"

# FerrowService.exe started by hand, outside the stopped service, still runs: a setup
# cannot replace its program, exit code 3, and CONFIG.INI keeps the cafe's values.
check "the service stops on request" bash -c "timeout 60 '$wine' net stop '$service' >/dev/null 2>&1"
check "... and is stopped" wait_for 20 state_is 1
cp "$app/CONFIG.INI" "$work/config-before"
"$wine" "C:\\Program Files\\Ferrow\\FerrowService.exe" >/dev/null 2>&1 &
by_hand=$!
check "FerrowService.exe started by hand opens its command port" wait_for 60 udp_port_bound 11442
check "... a setup cannot replace it: exit code 3" test "$(setup /S /SERVERIP=127.0.0.11)" -eq 3
check "... and CONFIG.INI keeps the cafe's values" cmp -s "$work/config-before" "$app/CONFIG.INI"
w taskkill /IM FerrowService.exe >/dev/null
check "... FerrowService.exe ends on its close request" wait_for 30 ended "$by_hand"

# The cafe edits its settings (its service list now also runs a probe program, which
# logs each start: a start of the service), writes keep lists; the programs have written
# logs. One program file goes missing, which the upgrade must bring back.
probe="ferrowprobe$$"
cp "$build/bin/ferrow_tlvprobe.exe" "$app/$probe.exe"
starts_are() { [ "$(grep -c '^start' "$app/$probe.exe.log" 2>/dev/null)" = "$1" ]; }
printf '[SYSTEM]\r\nSERVERIP=cafe-server\r\nP2PPort=7002\r\nTRUSTEDSENDERS=127.0.0.5\r\n' >"$app/CONFIG.INI"
printf '[FerrowService]\r\nPATH=FerrowService.exe\r\nBOOL=1\r\n[Probe]\r\nPATH=%s.exe\r\nBOOL=1\r\n' \
  "$probe" >"$app/LMMService.ini"
printf 'Saves\\*.*\r\n' >"$app/NoKillDir.dat"
printf 'Settings\\video.cfg\r\n' >"$app/NoKillFile.dat"
printf '[Error]\r\n2026-01-01 10:00:00=ID:1 Description:x Path:y\r\n' >"$app/Error.Log"
mkdir -p "$work/kept"
for f in CONFIG.INI LMMService.ini NoKillDir.dat NoKillFile.dat Error.Log; do cp "$app/$f" "$work/kept/"; done
rm -f "$app/Dravik.dll"

check "an upgrade without options ends with exit code 0" test "$(setup /S)" -eq 0
for f in CONFIG.INI LMMService.ini NoKillDir.dat NoKillFile.dat Error.Log; do
  check "the upgrade keeps $f" cmp -s "$work/kept/$f" "$app/$f"
done
check "the upgrade puts the programs in place" cmp -s "$shipped/Dravik.dll" "$app/Dravik.dll"
check "the service runs after the upgrade" wait_for 20 state_is 4
check "... stopped and started again (it runs the edited service list)" wait_for 20 starts_are 1
check "an upgrade with a server, game roots and a channel key given ends with exit code 0" \
  test "$(setup /S /SERVERIP=127.0.0.10 '/GAMEROOTS=F:\Games' /CHANNELKEY=cafe-secret_42)" -eq 0
check "... the channel key is in CONFIG.INI" \
  test "$(ini_value "$app/CONFIG.INI" CHANNELKEY)" = cafe-secret_42
check "... the new server is in CONFIG.INI" test "$(ini_value "$app/CONFIG.INI" SERVERIP)" = 127.0.0.10
check "... and the given game roots" test "$(ini_value "$app/CONFIG.INI" GAMEROOTS)" = 'F:\Games'
check "... the cafe's other settings stay" test "$(ini_value "$app/CONFIG.INI" TRUSTEDSENDERS)" = 127.0.0.5
check "... and its P2P port" test "$(ini_value "$app/CONFIG.INI" P2PPort)" = 7002
check "... and the service was started again" wait_for 20 starts_are 2

# The uninstaller, silent as a deployment tool runs it. It continues from a copy of
# itself, so the test waits for its work to be done.
timeout 120 "$wine" "C:\\Program Files\\Ferrow\\uninstall.exe" /S >/dev/null 2>&1
check "the uninstaller removes itself" wait_for 60 test ! -e "$app/uninstall.exe"
for f in FerrowService.exe Tolvane.exe LumoraP2P.dll Dravik.dll licenses; do
  check "the uninstaller removes $f" test ! -e "$app/$f"
done
check "the service is removed" wait_for 20 no_service
check "Add/Remove Programs no longer lists it" bash -c \
  "! timeout 60 '$wine' reg query '$uninstall_key' >/dev/null 2>&1"
check "the programs the service ran are stopped" bash -c \
  "rm -f '$app/$probe.exe.log'; echo 'list $probe' >'$app/$probe.exe.mode'
   timeout 60 '$wine' 'C:\\Program Files\\Ferrow\\$probe.exe' >/dev/null 2>&1
   [ \"\$(grep -c '^process' '$app/$probe.exe.log')\" = 1 ]"
check "the cafe's settings and keep lists stay" test -f "$app/CONFIG.INI" -a -f "$app/NoKillDir.dat"
check "the game folder is untouched" grep -qx "level 7" "$game/Saves/slot1.sav"

echo "$failures failed"
[ "$failures" -eq 0 ]
