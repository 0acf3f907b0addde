#!/usr/bin/env bash
# Makes DIR a new Wine prefix for the tests: headless (the null graphics driver) and without
# a debugger that would wait on a crash. Wine takes a minute or more to make a prefix, so
# the first one is kept in the machine's cache (scripts/build-env.sh) for this Wine and this
# script, and every later prefix is a copy of it.
# Usage: wine-prefix.sh DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: wine-prefix.sh DIR}"
source "$root/scripts/build-env.sh"
# Debian's wine64 package installs the loader and the server outside PATH.
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

key="$( { "$wine" --version; cat "$0"; } | sha256sum | cut -c1-16)"
template="$FERROW_CACHE/wineprefix-$key"
exec 9>"$FERROW_CACHE/wineprefix.lock"
flock 9
if [ ! -f "$template/system.reg" ]; then
  stage="$(mktemp -d "$FERROW_CACHE/.wineprefix.XXXXXX")"
  trap 'rm -rf "$stage"' EXIT
  WINEPREFIX="$stage" timeout 400 "$wine" wineboot -i >/dev/null 2>&1 || true
  # Windows can be created headless only with the null graphics driver.
  WINEPREFIX="$stage" "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >/dev/null 2>&1
  # A crashing program ends with its failure instead of waiting in the debugger.
  WINEPREFIX="$stage" "$wine" reg add \
    'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
  # The registry reaches the files when the prefix's server ends.
  WINEPREFIX="$stage" timeout 60 "$wineserver" -w
  [ -f "$stage/system.reg" ] || { echo "wine-prefix: Wine made no prefix" >&2; exit 1; }
  rm -rf "$template"
  mv -T "$stage" "$template"
fi
flock -u 9
mkdir -p "$(dirname "$target")"
rm -rf "$target"
cp -a "$template" "$target"
