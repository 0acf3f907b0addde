#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan; build/fuzz) and runs each of them:
# first over its seed corpus and its regression inputs (tests/fuzz/corpus/<name>/,
# tests/fuzz/regressions/<name>/), then fuzzing for SECONDS (default 300). Prints the
# executions and the coverage each reached; exits non-zero when one of them fails.
# New inputs go to build/fuzz/work/<name>/, crashes to build/fuzz/crashes/.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]     e.g. scripts/fuzz.sh 600 fast_scan path
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
shift || true
jobs="${FERROW_JOBS:-$(nproc)}"
build="$root/build/fuzz"
bash "$root/scripts/setup.sh"
fuzz_dir="$root/tests/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DFERROW_FUZZ=ON \
  -DFERROW_BUILD_ENGINE=OFF -DFERROW_BUILD_TESTS=OFF -DFERROW_BUILD_BENCH=OFF >/dev/null
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for source in "$fuzz_dir"/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    harnesses+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j "$jobs" --target "${harnesses[@]/%/_fuzz}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
# The harnesses' scratch folders (the fast check rewrites a small game folder every run)
# in memory where the system offers it, in one folder of this run that goes at its end
# (a harness that fails cannot clean up after itself).
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
TMPDIR="$(mktemp -d "$scratch_base/ferrow-fuzz-run.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/crashes"
summary=()
for name in "${harnesses[@]}"; do
  program="$build/bin/${name}_fuzz"
  seeds=()
  for dir in "$fuzz_dir/corpus/$name" "$fuzz_dir/regressions/$name"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  work="$build/work/$name"
  mkdir -p "$work"
  log="$build/work/$name.log"
  printf '\n--- %s: %s s ---\n' "$name" "$seconds"
  # Every seed and regression input once, then fuzzing from them (new inputs to $work only).
  if ((${#seeds[@]})); then
    "$program" -runs=0 -artifact_prefix="$build/crashes/$name-" "${seeds[@]}" >"$log" 2>&1 ||
      { tail -n 40 "$log"; echo "fuzz: $name failed on its corpus or regression inputs"; exit 1; }
  fi
  if ! "$program" -max_total_time="$seconds" -print_final_stats=1 -print_funcs=0 -timeout=20 \
      -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/$name-" "$work" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name found a failure (input in $build/crashes/); keep it in tests/fuzz/regressions/$name/"
    exit 1
  fi
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
  corpus="$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$done_line")"
  summary+=("$(printf '%-12s %12s execs %8s/s  cov %6s  ft %6s  corpus %s' \
    "$name" "$execs" "$rate" "$cov" "$ft" "$corpus")")
  echo "${summary[-1]}"
done
printf '\n=== fuzzing: %s s per harness ===\n' "$seconds"
printf '%s\n' "${summary[@]}"
