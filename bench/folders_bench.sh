#!/usr/bin/env bash
# The fast check and the clean-up on a synthetic game of 50,000 files in 2,500 folders,
# side by side with the stat floor (find) and rsync, warm cache, median of seven interleaved rounds.
# Usage: bench/folders_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build="${1:?build folder}"
work="${2:-$(mktemp -d /tmp/ferrow-folders-bench.XXXXXX)}"
bench="$build/bin/folders_bench"
game="$work/Games/Game"

if [ ! -f "$work/figures" ]; then
  "$bench" prepare "$work"
  # The packaged copy that rsync compares the game folder with.
  mkdir -p "$work/Package"
  cp -a --sparse=always "$game" "$work/Package/"
fi
read -r files pieces piece_size index_bytes < "$work/figures"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

for _ in 1 2; do  # warm the cache
  find "$game" -printf '%s %T@\n' >/dev/null
  rsync -a --dry-run --delete "$work/Package/Game/" "$game/" >/dev/null
  "$bench" fastscan "$work" >/dev/null
done

# Rounds interleave the four, so a busy machine weighs on each alike.
: > "$work/times"
for _ in 1 2 3 4 5 6 7; do
  echo "find $(timed find "$game" -printf '%s %T@\n')" >> "$work/times"
  echo "rsync $(timed rsync -a --dry-run --delete "$work/Package/Game/" "$game/")" >> "$work/times"
  "$bench" fastscan "$work" | sed -n 's/^fastscan seconds=\([^ ]*\).*/scan \1/p' >> "$work/times"
  echo "scanproc $(timed "$bench" fastscan "$work")" >> "$work/times"
  "$bench" readdate3 "$work" | sed -n 's/^readdate3 seconds=\([^ ]*\).*/clean \1/p' >> "$work/times"
done
pick() { awk -v k="$1" '$1 == k {print $2}' "$work/times" | median; }
find_s=$(pick find); rsync_s=$(pick rsync); scan_s=$(pick scan); scan_proc_s=$(pick scanproc)
clean_s=$(pick clean)

find_kib=$(peak find "$game" -printf '%s %T@\n')
rsync_kib=$(peak rsync -a --dry-run --delete "$work/Package/Game/" "$game/")
scan_kib=$("$bench" fastscan "$work" | sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p')
clean_kib=$("$bench" readdate3 "$work" | sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p')
budget_kib=$(( (3 * index_bytes) / 1024 + 20 * 1024 ))

echo "game: $files files, $pieces pieces of $piece_size bytes, unpacked index $index_bytes bytes"
printf '%-34s %8s s\n' "find -printf (stat floor)" "$find_s"
printf '%-34s %8s s\n' "rsync -a --dry-run --delete" "$rsync_s"
printf '%-34s %8s s  (%.2fx floor, %.2fx rsync)\n' "FastSCan, unchanged" "$scan_s" \
  "$(echo "$scan_s / $find_s" | bc -l)" "$(echo "$scan_s / $rsync_s" | bc -l)"
printf '%-34s %8s s  (%.2fx floor)\n' "FastSCan, whole process" "$scan_proc_s" \
  "$(echo "$scan_proc_s / $find_s" | bc -l)"
printf '%-34s %8s s  (%.2fx floor)\n' "ReadDate3, 1% extra files" "$clean_s" \
  "$(echo "$clean_s / $find_s" | bc -l)"
echo "peak memory (KiB): find $find_kib, rsync $rsync_kib, FastSCan $scan_kib, ReadDate3 $clean_kib; budget 3x index + 20 MB = $budget_kib"
echo "work folder: $work"
