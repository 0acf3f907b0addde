#!/usr/bin/env bash
# The main job: builds Ferrow and runs the client against a local café server.
# For now the client starts, runs its main loop and shuts down in order on SIGTERM.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${FERROW_JOBS:-$(nproc)}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" -j "$jobs" --target FerrowService

demo="$root/build/demo"
rm -rf "$demo" && mkdir -p "$demo/client"
cp "$root/build/native/bin/FerrowService" "$demo/client/"
for lib in libLumoraP2P.so libDravik.so; do
  [ -f "$root/build/native/bin/$lib" ] && cp "$root/build/native/bin/$lib" "$demo/client/"
done
printf '[SYSTEM]\r\nP2PPort=16881\r\nSERVERIP=127.0.0.1\r\n' > "$demo/client/CONFIG.INI"

echo "demo: starting FerrowService in $demo/client"
"$demo/client/FerrowService" &
pid=$!
sleep 3
echo "demo: stopping it (SIGTERM)"
kill -TERM "$pid"
wait "$pid" && echo "demo: the client shut down in order" || echo "demo: the client ended with $?"
[ -f "$demo/client/Error.Log" ] && { echo "demo: its error log:"; cat "$demo/client/Error.Log"; }
exit 0
