#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a private prefix inside the build folder.
# Usage: wine-run.sh program.exe [arguments...]
set -euo pipefail
exe="$1"; shift
build_dir="$(cd "$(dirname "$exe")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Debian's wine64 package installs the loader outside PATH.
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  # Windows can be created headless only with the null graphics driver.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  # A crashing test ends with its failure instead of waiting in the debugger.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /d '' /f >/dev/null 2>&1 || true
  # The session that made the prefix started its desktop with the default graphics driver,
  # and no window can be created while it lasts: let it end first.
  "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -w || true
fi
exec "$wine" "$exe" "$@"
