#!/usr/bin/env bash
# The fast check and the clean-up on synthetic games of 50,000 and 200,000 files in 2,500
# folders, side by side with the stat floor (find) and rsync: warm cache, median of seven
# interleaved rounds, then (as root) one cold round each with the page cache dropped first.
# Prints the time per file at both sizes, so that the growth shows.
# Usage: bench/folders_bench.sh BUILD_DIR [WORK_DIR] [SIZES]   (SIZES: "50000 200000")
set -euo pipefail
build="${1:?build folder}"
work_root="${2:-$(mktemp -d /tmp/ferrow-folders-bench.XXXXXX)}"
sizes="${3:-50000 200000}"
source "$(dirname "$0")/bench_lib.sh"
bench="$build/bin/folders_bench"

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
per_file_us() { echo "$1 * 1000000 / $2" | bc -l; }

run_size() {
  local size="$1" work game
  work="$work_root/$size"
  game="$work/Games/Game"
  if [ ! -f "$work/before.idx" ]; then
    "$bench" prepare "$work" "$size"
    # The packaged copy that rsync compares the game folder with.
    mkdir -p "$work/Package"
    cp -a --sparse=always "$game" "$work/Package/"
  fi
  local files pieces piece_size index_bytes
  read -r files pieces piece_size index_bytes < "$work/figures"

  for _ in 1 2; do  # warm the cache
    find "$game" -printf '%s %T@\n' >/dev/null
    rsync -a --dry-run --delete "$work/Package/Game/" "$game/" >/dev/null
    "$bench" fastscan "$work" >/dev/null
  done

  # Rounds interleave the six, so a busy machine weighs on each alike.
  : > "$work/times"
  for _ in 1 2 3 4 5 6 7; do
    echo "find $(timed find "$game" -printf '%s %T@\n')" >> "$work/times"
    echo "rsync $(timed rsync -a --dry-run --delete "$work/Package/Game/" "$game/")" >> "$work/times"
    "$bench" fastscan "$work" | sed -n 's/^fastscan seconds=\([^ ]*\).*/scan \1/p' >> "$work/times"
    "$bench" fastscan-before "$work" |
      sed -n 's/^fastscan-before seconds=\([^ ]*\).*/scanbefore \1/p' >> "$work/times"
    echo "scanproc $(timed "$bench" fastscan "$work")" >> "$work/times"
    "$bench" readdate3 "$work" | sed -n 's/^readdate3 seconds=\([^ ]*\).*/clean \1/p' >> "$work/times"
  done
  pick() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | median; }
  local find_s rsync_s scan_s scan_before_s scan_proc_s clean_s
  find_s=$(pick find); rsync_s=$(pick rsync); scan_s=$(pick scan); scan_proc_s=$(pick scanproc)
  scan_before_s=$(pick scanbefore)
  clean_s=$(pick clean)

  local find_kib rsync_kib scan_kib scan_before_kib clean_kib budget_kib
  find_kib=$(peak find "$game" -printf '%s %T@\n')
  rsync_kib=$(peak rsync -a --dry-run --delete "$work/Package/Game/" "$game/")
  scan_kib=$("$bench" fastscan "$work" | sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p')
  scan_before_kib=$("$bench" fastscan-before "$work" | sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p')
  clean_kib=$("$bench" readdate3 "$work" | sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p')
  budget_kib=$(( (2 * index_bytes) / 1024 + 10 * 1024 ))

  echo "game: $files files, $pieces pieces of $piece_size bytes, unpacked index $index_bytes bytes"
  printf '%-34s %8s s  %6.2f us/file\n' "find -printf (stat floor)" "$find_s" \
    "$(per_file_us "$find_s" "$files")"
  printf '%-34s %8s s\n' "rsync -a --dry-run --delete" "$rsync_s"
  printf '%-34s %8s s  %6.2f us/file  (%.2fx floor, %.2fx rsync)\n' "FastSCan, unchanged" \
    "$scan_s" "$(per_file_us "$scan_s" "$files")" "$(ratio "$scan_s" "$find_s")" \
    "$(ratio "$scan_s" "$rsync_s")"
  printf '%-34s %8s s  (%.2fx floor)\n' "FastSCan, whole process" "$scan_proc_s" \
    "$(ratio "$scan_proc_s" "$find_s")"
  printf '%-34s %8s s  %6.2f us/file  (%.2fx floor)\n' "FastSCan, own index a version old" \
    "$scan_before_s" "$(per_file_us "$scan_before_s" "$files")" "$(ratio "$scan_before_s" "$find_s")"
  printf '%-34s %8s s  %6.2f us/file  (%.2fx floor)\n' "ReadDate3, 1% extra files" "$clean_s" \
    "$(per_file_us "$clean_s" "$files")" "$(ratio "$clean_s" "$find_s")"
  echo "peak memory (KiB): find $find_kib, rsync $rsync_kib, FastSCan $scan_kib (own index a version old: $scan_before_kib), ReadDate3 $clean_kib; budget 2x index + 10 MB = $budget_kib"

  if can_drop; then
    # One cold round: every run starts from disk.
    local cold_find cold_scan cold_clean
    drop_cache; cold_find=$(timed find "$game" -printf '%s %T@\n')
    drop_cache
    cold_scan=$("$bench" fastscan "$work" | sed -n 's/^fastscan seconds=\([^ ]*\).*/\1/p')
    drop_cache
    cold_clean=$("$bench" readdate3 "$work" | sed -n 's/^readdate3 seconds=\([^ ]*\).*/\1/p')
    printf 'cold cache: find %s s, FastSCan %s s (%.2fx), ReadDate3 %s s (%.2fx)\n' \
      "$cold_find" "$cold_scan" "$(ratio "$cold_scan" "$cold_find")" "$cold_clean" \
      "$(ratio "$cold_clean" "$cold_find")"
  else
    echo "cold cache: skipped (dropping the page cache needs root)"
  fi
  echo "work folder: $work"
}

for size in $sizes; do
  run_size "$size"
done
