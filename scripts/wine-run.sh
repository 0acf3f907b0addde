#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a private prefix inside the build folder.
# Usage: wine-run.sh program.exe [arguments...]
set -euo pipefail
exe="$1"; shift
build_dir="$(cd "$(dirname "$exe")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
fi
exec wine "$exe" "$@"
