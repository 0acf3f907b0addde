#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan; build/fuzz) and runs them, two at a
# time: each over its seed corpus, its regression inputs (tests/fuzz/corpus/<name>/,
# tests/fuzz/regressions/<name>/) and its kept corpus first, then fuzzing from those with its
# dictionary (tests/fuzz/dicts/<name>.dict) for its share of the time. Prints the executions
# and the coverage each reached; exits non-zero when one of them fails.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]     e.g. scripts/fuzz.sh 600 fast_scan path
# SECONDS (default 300) is the time per harness on average: the harnesses share
# SECONDS x their number by the weights below, so that a slow one gets more time than a
# fast one; a single harness gets SECONDS.
# The corpus each run finds is kept between runs and clones in $FERROW_CACHE/fuzz/<name>/
# (see build-env.sh), merged down to the inputs that add coverage whenever it has doubled.
# Crashes go to build/fuzz/crashes/, logs to build/fuzz/work/<name>.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
shift || true
jobs="${FERROW_JOBS:-$(nproc)}"
build="$root/build/fuzz"
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"
fuzz_dir="$root/tests/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${ferrow_cmake_cache_args[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DFERROW_FUZZ=ON -DFERROW_BUILD_ENGINE=OFF -DFERROW_BUILD_TESTS=OFF -DFERROW_BUILD_BENCH=OFF \
  >/dev/null
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for source in "$fuzz_dir"/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    harnesses+=("${name%_fuzz}")
  done
fi
cmake --build "$build" -j "$jobs" --target "${harnesses[@]/%/_fuzz}"

# Shares of the time by speed (executions per second of `fuzz.sh 8` on a 2-core machine at
# a load of 10 to 20): the fast check, which builds and reads a game folder per input, 50 to
# 100 a second; the INI writer about a thousand; the others one to three thousand. The fast
# check runs alone in one of the two slots for about as long as all the others take in the
# other. A harness not named here has weight 1.
declare -A weight=([fast_scan]=9 [ini]=2 [add_params]=1 [dispatch]=1 [language]=1
  [packet_codec]=1 [path]=1)
total_weight=0
for name in "${harnesses[@]}"; do total_weight=$((total_weight + ${weight[$name]:-1})); done
budget() {  # seconds for harness $1: its share of SECONDS x the number of harnesses
  local share=$((seconds * ${#harnesses[@]} * ${weight[$1]:-1} / total_weight))
  echo $((share > 0 ? share : 1))
}

# A quarantine of 16 MiB still catches a use after free within one input and the several
# before it; the default 256 MiB gives every allocation fresh pages, which costs the fast
# check's harness a third of its time.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The harnesses' scratch folders (the fast check rewrites a small game folder every run)
# in memory where the system offers it, in one folder of this run that goes at its end
# (a harness that fails cannot clean up after itself).
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
TMPDIR="$(mktemp -d "$scratch_base/ferrow-fuzz-run.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p "$build/crashes" "$build/work" "$FERROW_CACHE/fuzz"

# Fuzzes one harness; its summary line goes to $build/work/<name>.summary, its failure to
# the log's end. Two runs of this script on one machine share the kept corpus: each fuzzes
# in a folder of its own and merges into the kept one under a lock.
fuzz_one() {
  local name="$1" time="$2"
  local program="$build/bin/${name}_fuzz" log="$build/work/$name.log"
  local kept="$FERROW_CACHE/fuzz/$name" work="$TMPDIR/work-$name"
  local seeds=() dict=() dir
  for dir in "$fuzz_dir/corpus/$name" "$fuzz_dir/regressions/$name"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  [ -f "$fuzz_dir/dicts/$name.dict" ] && dict=(-dict="$fuzz_dir/dicts/$name.dict")
  local start="$TMPDIR/kept-$name" lock="$FERROW_CACHE/fuzz/$name.lock"
  mkdir -p "$work" "$start"
  rm -f "$build/work/$name.summary"
  # A copy of the kept corpus to start from: another run may replace it meanwhile.
  (
    flock 9
    if [ -d "$kept" ]; then cp -R "$kept/." "$start/"; fi
  ) 9>"$lock"
  # New inputs go to $work; the kept corpus and the seeds are only read, every one of them
  # first.
  if ! "$program" -max_total_time="$time" -print_final_stats=1 -print_funcs=0 -timeout=20 \
    -rss_limit_mb=2048 "${dict[@]}" -artifact_prefix="$build/crashes/$name-" \
    "$work" "$start" "${seeds[@]}" >"$log" 2>&1; then
    # Each seed and regression input again, alone, so that one of them names itself.
    if ((${#seeds[@]})) && ! "$program" -runs=0 -artifact_prefix="$build/crashes/$name-" \
      "${seeds[@]}" >>"$log" 2>&1; then
      echo "fuzz: $name failed on its corpus or regression inputs" >>"$log"
    else
      echo "fuzz: $name found a failure (input in $build/crashes/); keep it in" \
        "tests/fuzz/regressions/$name/" >>"$log"
    fi
    return 1
  fi
  local done_line execs rate cov ft corpus
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
  corpus="$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$done_line")"
  # The new inputs join the kept corpus (each is named by its content). Once it has doubled
  # since it was last merged, it becomes the inputs of it that add coverage: it stays
  # about as small as what the harness reaches, however many runs feed it, and the merge,
  # which runs every input again, is paid every few runs only.
  (
    flock 9
    mkdir -p "$kept"
    if [ -n "$(ls -A "$work")" ]; then cp "$work"/* "$kept/"; fi
    local count merged_count=0 merged="$FERROW_CACHE/fuzz/.merge-$name"
    count="$(find "$kept" -type f | wc -l)"
    [ -f "$kept.merged" ] && merged_count="$(cat "$kept.merged")"
    if ((count > merged_count * 2)); then
      rm -rf "$merged" "$kept.old"
      mkdir -p "$merged"
      if "$program" -merge=1 -timeout=20 -rss_limit_mb=2048 "$merged" "$kept" \
        >"$build/work/$name.merge.log" 2>&1; then
        mv "$kept" "$kept.old" && mv "$merged" "$kept" && rm -rf "$kept.old"
        find "$kept" -type f | wc -l >"$kept.merged"
      else
        rm -rf "$merged"  # the kept corpus stays as it was
      fi
    fi
  ) 9>"$lock"
  printf '%-12s %5ss %10s execs %8s/s  cov %6s  ft %6s  corpus %-10s kept %s\n' \
    "$name" "$time" "$execs" "$rate" "$cov" "$ft" "$corpus" \
    "$(find "$kept" -type f | wc -l)" >"$build/work/$name.summary"
}

# Two at a time, the slowest first so that the fast ones fill the end.
order=()
while read -r _ name; do order+=("$name"); done < <(
  for name in "${harnesses[@]}"; do echo "${weight[$name]:-1} $name"; done | sort -k1,1nr -s)
running=0
failed=()
declare -A pid_of=()
reap() {
  local pid name
  wait -n -p pid || true
  for name in "${!pid_of[@]}"; do
    if [ "${pid_of[$name]}" = "$pid" ]; then
      unset "pid_of[$name]"
      [ -f "$build/work/$name.summary" ] || failed+=("$name")
    fi
  done
  running=$((running - 1))
}
for name in "${order[@]}"; do
  ((running < 2)) || reap
  time="$(budget "$name")"
  printf -- '--- %s: %s s\n' "$name" "$time"
  fuzz_one "$name" "$time" &
  pid_of[$name]=$!
  running=$((running + 1))
done
while ((running > 0)); do reap; done

printf '\n=== fuzzing: %s s per harness on average, two at a time ===\n' "$seconds"
for name in "${harnesses[@]}"; do
  [ -f "$build/work/$name.summary" ] && cat "$build/work/$name.summary"
done
for name in "${failed[@]}"; do
  printf '\n--- %s failed:\n' "$name"
  tail -n 60 "$build/work/$name.log"
done
((${#failed[@]} == 0))
