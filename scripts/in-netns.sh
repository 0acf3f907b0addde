#!/usr/bin/env bash
# Runs a command in a private network namespace that has only a loopback interface, so
# that every packet a test sends stays on 127.0.0.0/8. Falls back to running the command
# directly where namespaces cannot be made (not root, no unshare).
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up 2>/dev/null || true; exec "$@"' bash "$@"
fi
exec "$@"
