#!/usr/bin/env bash
# The server's publisher on a synthetic game of 2 GB (incompressible bytes, a quarter in
# 2,000 small files, the rest in 24 large ones): the first publish side by side with
# sha1sum over the same files (warm cache, median of five interleaved rounds, wall time and
# CPU time, then as root one cold round each), and a re-publish after 1% of the bytes
# changed: its time and the bytes it read. The first publish also copies every file into
# the content store and flushes it to the disk.
# Usage: bench/publish_bench.sh BUILD_DIR [WORK_DIR] [MB]   (MB: the game's size, 2048)
set -euo pipefail
build="${1:?build folder}"
work="${2:-$(mktemp -d /tmp/ferrow-publish-bench.XXXXXX)}"
megabytes="${3:-2048}"
source "$(dirname "$0")/bench_lib.sh"
bench="$build/bin/publish_bench"
game="$work/Game"

# "<wall> <user + system>" seconds of a command.
clocked() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1, $2 + $3}'; }
sha1_all() { find "$game" -type f -print0 | sort -z | xargs -0 sha1sum >/dev/null; }
# The data folder's trees are read-only: writable again before they go.
fresh_data() { [ -d "$work/data" ] && chmod -R u+w "$work/data"; rm -rf "$work/data"; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

[ -d "$game" ] || "$bench" prepare "$work" "$megabytes"
files=$(find "$game" -type f | wc -l)
bytes=$(du -sb "$game" | cut -f1)
sha1_all  # warm the cache

: > "$work/times"
for _ in 1 2 3 4 5; do
  echo "sha1sum $(clocked bash -c "$(declare -f sha1_all); game='$game'; sha1_all")" >> "$work/times"
  fresh_data
  sync
  echo "publish $(clocked "$bench" publish "$work")" >> "$work/times"
done
pick() { awk -v k="$1" -v c="$2" '$1 == k {print $c}' "$work/times" | median; }
sha1_s=$(pick sha1sum 2); sha1_cpu=$(pick sha1sum 3)
publish_s=$(pick publish 2); publish_cpu=$(pick publish 3)
echo "game: $files files, $bytes bytes; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %8.2f s  cpu %6.2f s\n' "sha1sum over every file" "$sha1_s" "$sha1_cpu"
printf '%-40s %8.2f s  cpu %6.2f s  (%.2fx sha1sum wall, %.2fx cpu; goal <= 1.2x)\n' \
  "first publish (hash + store copy)" "$publish_s" "$publish_cpu" \
  "$(ratio "$publish_s" "$sha1_s")" "$(ratio "$publish_cpu" "$sha1_cpu")"

"$bench" patch "$work" 1 | tee "$work/patch"
sync
again=$("$bench" publish "$work")
printf '%-40s %8.2f s  read %s of %s bytes (%s files), %s bytes back from the store\n' \
  "re-publish after the patch" "$(echo "$again" | field seconds)" \
  "$(echo "$again" | field bytes_read)" "$(echo "$again" | field bytes_total)" \
  "$(echo "$again" | field files_read)" "$(echo "$again" | field bytes_reread)"
same=$("$bench" publish "$work")
printf '%-40s %8.2f s  read %s bytes\n' "re-publish, nothing changed" \
  "$(echo "$same" | field seconds)" "$(echo "$same" | field bytes_read)"

if can_drop; then
  drop_cache; cold_sha1=$(timed sha1_all)
  fresh_data; drop_cache
  cold_publish=$("$bench" publish "$work" | field seconds)
  printf 'cold cache: sha1sum %.2f s, first publish %.2f s (%.2fx)\n' "$cold_sha1" \
    "$cold_publish" "$(ratio "$cold_publish" "$cold_sha1")"
else
  echo "cold cache: skipped (dropping the page cache needs root)"
fi
fresh_data
echo "work folder: $work"
