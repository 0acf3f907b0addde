#!/usr/bin/env bash
# Makes a release archive with scripts/package.sh from a build's programs and checks it.
# linux: exactly the expected files with their modes; every library the programs need is
# on this machine; the shipped systemd unit is the one "Tolvane -install" writes for
# /opt/ferrow; the sample LMMService.ini makes Tolvane start the client beside it and the
# stop ends it. windows: exactly the expected files; the samples have CR LF line ends.
# Usage: package_test.sh linux|windows <build folder>
set -uo pipefail
kind="$1"
build="$(cd "$2" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/ferrow-package-test.XXXXXX)"
host_pid=""
failures=0
cleanup() {
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAILED - $what"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for <seconds> <command...>: polls every 0.1 s
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
same_lines() {  # same_lines <expected> <actual>
  if [ "$1" != "$2" ]; then diff <(echo "$1") <(echo "$2") | sed 's/^/# /'; return 1; fi
}

if [ "$kind" = linux ]; then
  bash "$root/scripts/package.sh" --linux-only --no-build --linux-build "$build" --out "$work" ||
    { echo "FAILED - package.sh"; exit 1; }
  archive="$work/ferrow-linux-x64.tar.gz"
  check "the archive holds exactly the programs, libraries, samples, unit and note" same_lines \
    "$(printf '%s\n' ferrow/ ferrow/CONFIG.INI ferrow/FerrowService ferrow/INSTALL.txt \
      ferrow/LMMService.ini ferrow/Lumora-Ferrow-Service.service ferrow/Tolvane \
      ferrow/libDravik.so ferrow/libLumoraP2P.so)" \
    "$(tar -tzf "$archive" | sort)"
  mkdir -p "$work/x" && tar -xzf "$archive" -C "$work/x"
  app="$work/x/ferrow"
  check "the programs are executable" test -x "$app/FerrowService" -a -x "$app/Tolvane"
  check "every library the programs need is found" \
    bash -c "! ldd '$app/FerrowService' '$app/Tolvane' '$app/libLumoraP2P.so' '$app/libDravik.so' | grep -q 'not found'"
  check "the install note names the packages to install" \
    bash -c "grep -q '^1. apt-get install .*libtorrent-rasterbar' '$app/INSTALL.txt' && ! grep -q @ '$app/INSTALL.txt'"

  # The unit that -install writes for this folder, moved to /opt/ferrow, is the shipped one.
  FERROW_SYSTEMD_UNIT_DIR="$work/units" FERROW_SYSTEMCTL=true "$app/Tolvane" -install
  check "the shipped unit is the one Tolvane -install writes for /opt/ferrow" same_lines \
    "$(cat "$app/Lumora-Ferrow-Service.service")" \
    "$(sed "s|$app/Tolvane|/opt/ferrow/Tolvane|" "$work/units/Lumora-Ferrow-Service.service" 2>/dev/null)"

  # The sample list starts the client beside Tolvane (a stand-in here: the real one would
  # talk to the sample's server) and the stop ends it.
  mv "$app/FerrowService" "$app/FerrowService.real"
  printf '#!/bin/sh\necho $$ >"$(dirname "$0")/client.pid"\nexec sleep 300\n' >"$app/FerrowService"
  chmod 755 "$app/FerrowService"
  (cd / && exec "$app/Tolvane" >"$work/tolvane.out" 2>&1) &
  host_pid=$!
  check "the sample LMMService.ini starts the client" wait_for 20 test -s "$app/client.pid"
  client_pid="$(cat "$app/client.pid" 2>/dev/null || echo 0)"
  kill -TERM "$host_pid"
  check "the service host ends at the stop" wait_for 20 bash -c "! kill -0 $host_pid 2>/dev/null"
  host_pid=""
  check "... and the client with it" wait_for 20 bash -c "! kill -0 $client_pid 2>/dev/null"
else
  bash "$root/scripts/package.sh" --windows-only --no-build --windows-build "$build" --out "$work" ||
    { echo "FAILED - package.sh"; exit 1; }
  archive="$work/ferrow-windows-x64.zip"
  check "the archive holds exactly the programs, DLLs, samples, note and notices" same_lines \
    "$(printf '%s\n' ferrow/ ferrow/CONFIG.INI ferrow/Dravik.dll ferrow/FerrowService.exe \
      ferrow/INSTALL.txt ferrow/LMMService.ini ferrow/LumoraP2P.dll ferrow/Tolvane.exe \
      ferrow/licenses/ ferrow/licenses/libtorrent-rasterbar.txt \
      ferrow/licenses/mingw-w64-runtime.txt ferrow/licenses/zlib.txt)" \
    "$(unzip -Z1 "$archive" | sort)"
  for f in CONFIG.INI LMMService.ini INSTALL.txt; do
    check "$f has CR LF line ends" \
      bash -c "unzip -p '$archive' 'ferrow/$f' | grep -qv \$'\\r\$' && exit 1 || exit 0"
  done
  check "the sample LMMService.ini runs FerrowService.exe" \
    bash -c "unzip -p '$archive' ferrow/LMMService.ini | tr -d '\\r' | grep -qx 'PATH=FerrowService.exe'"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
