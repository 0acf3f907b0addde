#!/usr/bin/env bash
# The main job: builds Ferrow, then runs the café server (ferrow-server) and a client on this
# machine (on loopback, in a private network namespace where one can be made) and syncs a
# sample game twice: a fresh copy, then a patch that moves only the changed pieces.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" native ferrow-server FerrowService LumoraP2P Dravik ferrow_pack
export FERROW_BIN="$root/build/native/bin"
export PYTHONPATH="$root/lab"
exec "$root/scripts/in-netns.sh" /usr/bin/python3 "$root/lab/demo.py" "$root/build/demo"
