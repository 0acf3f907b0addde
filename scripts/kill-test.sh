#!/usr/bin/env bash
# Kills the client at random moments of a sync N times (default 20), restarts it each time
# and prints "k/N identical": how often the game folder ended equal to the package.
#   bash scripts/kill-test.sh [N] [--wine]
# Needs the builds that scripts/test.sh makes: build/native, and build/win64 for --wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export PYTHONPATH="$root/lab:$root/tests/e2e"
export FERROW_PACK="$root/build/native/bin/ferrow_pack"
if [ "${2:-}" = "--wine" ]; then
  export FERROW_BIN="$root/build/win64/bin" WINEPREFIX="$root/build/win64/wineprefix-e2e"
else
  export FERROW_BIN="$root/build/native/bin"
fi
exec "$root/scripts/in-netns.sh" /usr/bin/python3 "$root/tests/e2e/kill_runs.py" "${1:-20}" "${2:-}"
