#!/usr/bin/env bash
# Runs every test: the native build and its tests, the same unit tests under ASan+UBSan,
# the fuzz harnesses for a few seconds each, and the Windows build under Wine (unit and end
# to end). Installs what is missing first.
#
# Three chains run side by side once the native build is done, each in a network namespace
# of its own and with its own log:
#   native    the native tests
#   asan      the sanitizer build, its unit tests, the fuzz harnesses, then the server's
#             end-to-end tests (native build)
#   windows   the Windows unit tests under Wine, then the end-to-end tests under Wine
# The Windows build (with libtorrent for Windows, cross-built on a machine that has not
# built it before) runs beside the native build; later builds run at a lower priority than
# the tests beside them. Each chain's log is printed when all have ended, then the time of
# every step; the exit code is non-zero when any step failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"

logs="$root/build/test-logs"
rm -rf "$logs" && mkdir -p "$logs"
start=$(date +%s)

# step NAME COMMAND...: runs one step, notes its time and outcome in $logs/steps.
step() {
  local name="$1" began status=0
  shift
  began=$(date +%s)
  printf '\n=== %s ===\n' "$name"
  "$@" || status=$?
  printf '%s\t%s\t%s\n' "$name" "$(($(date +%s) - began))" "$status" >>"$logs/steps"
  return "$status"
}

# chain NAME FUNCTION: runs a function in the background with its output in $logs/NAME.log;
# its exit status lands in $logs/NAME.status when it ends.
pids=()
chain() {
  local name="$1"
  shift
  echo "--- $name: started (log $logs/$name.log)"
  (status=0
   "$@" >"$logs/$name.log" 2>&1 || status=$?
   echo "$status" >"$logs/$name.status"
   echo "--- $name: $( ((status)) && echo FAILED || echo passed) after $(($(date +%s) - start)) s"
   exit "$status") &
  pids+=("$!")
}
# wait_chain NAME: waits for a chain started by another chain; fails when it failed.
wait_chain() {
  while [ ! -f "$logs/$1.status" ]; do sleep 1; done
  [ "$(cat "$logs/$1.status")" = 0 ]
}
# On an early exit or Ctrl-C the chains end too, with every program they started.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'for pid in "${pids[@]}"; do kill_tree "$pid"; done' EXIT

ctest_in_netns() { "$root/scripts/in-netns.sh" ctest --output-on-failure "$@"; }

# The Windows chain is the longest: libtorrent for Windows (from the machine's cache, or
# cross-built now, its result kept for every later run) and the Windows build start beside
# the native build, at the same priority.
windows_build() {
  step "libtorrent for Windows" bash "$root/scripts/build-libtorrent-win.sh" || return
  step "Windows build" bash "$root/scripts/build.sh" win64
}
chain windows-build windows_build

step "native build" bash "$root/scripts/build.sh" native

native_chain() {
  step "native tests" ctest_in_netns --test-dir "$root/build/native" -j 1 -LE server
}

asan_chain() {
  step "sanitizer build (ASan + UBSan)" nice bash "$root/scripts/build.sh" asan || return
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    step "sanitizer tests" ctest_in_netns --test-dir "$root/build/asan" -L unit || return
  local status=0
  step "fuzzing (clang, ASan + UBSan): every harness briefly" \
    bash "$root/scripts/fuzz.sh" "${FERROW_FUZZ_SECONDS:-8}" || status=1
  # The server's end-to-end tests (the native build's programs), here so that they overlap
  # the native tests instead of following them.
  step "server end-to-end tests" \
    ctest_in_netns --test-dir "$root/build/native" -L server || status=1
  return "$status"
}

windows_chain() {
  wait_chain windows-build || { echo "the Windows build failed: see its log"; return 1; }
  # Under Wine a test labelled wine-retry that failed is run once more (its CMakeLists.txt
  # says why); any other test fails the run at its first failure.
  local status=0
  step "Windows unit tests under Wine" \
    ctest_in_netns --test-dir "$root/build/win64" -L unit -LE wine-retry || status=1
  step "Windows unit tests under Wine, run again once on a failure" \
    ctest_in_netns --test-dir "$root/build/win64" -L wine-retry --repeat until-pass:2 \
    --no-tests=ignore || status=1
  # The native build's ferrow_pack makes the packages of the end-to-end tests.
  step "Windows end-to-end tests under Wine" \
    ctest_in_netns --test-dir "$root/build/win64" -L e2e || status=1
  return "$status"
}

chain native native_chain
chain asan asan_chain
chain windows windows_chain

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
trap - EXIT

for name in windows-build native asan windows; do
  printf '\n##### %s #####\n' "$name"
  cat "$logs/$name.log"
done

printf '\n=== time of each step (s), on %s cores ===\n' "$(nproc)"
awk -F'\t' '{ printf "%-62s %6d  %s\n", $1, $2, ($3 == 0 ? "passed" : "FAILED") }' "$logs/steps"
# The test programs' own count, from every ctest summary above.
cat "$logs"/*.log | sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\)$/\1 \2/p' |
  awk '{ failed += $1; all += $2 } END { printf "ctest: %d passed, %d failed\n", all - failed, failed }'
total=$(($(date +%s) - start))
if ((failed)); then
  echo "=== some tests FAILED after $total s (the logs are in $logs) ==="
  exit 1
fi
echo "=== all tests passed in $total s ==="
