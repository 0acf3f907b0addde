#!/usr/bin/env bash
# Kills the client at random moments of a sync N times (default 20), restarts it each time
# and prints "k/N identical": how often the game folder ended equal to the package. Needs a
# native build (bash scripts/test.sh, or cmake as it does) in build/native.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export FERROW_BIN="${FERROW_BIN:-$root/build/native/bin}"
export PYTHONPATH="$root/lab:$root/tests/e2e"
exec "$root/scripts/in-netns.sh" /usr/bin/python3 "$root/tests/e2e/kill_runs.py" "${1:-20}"
