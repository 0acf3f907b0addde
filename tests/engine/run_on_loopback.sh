#!/bin/sh
# Runs a test program in a private network namespace that has only the loopback interface,
# when the system allows one (root, or unprivileged user namespaces); otherwise runs it as
# it is. Usage: run_on_loopback.sh PROGRAM [ARGS...]
if unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' run_on_loopback "$@"
fi
if unshare -rn true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' run_on_loopback "$@"
fi
echo "run_on_loopback: no private network namespace; running on the host's loopback" >&2
exec "$@"
