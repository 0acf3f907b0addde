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
  bash "$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX"
fi
exec "$wine" "$exe" "$@"
