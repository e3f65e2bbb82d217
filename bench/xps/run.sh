#!/usr/bin/env bash
# Each XPS file of DIR (default: the corpus) converted to PDF, against `xpstopdf` on the same file
# in the same run. "in-process" is the conversion as the application runs it (best of $RUNS);
# "whole process" adds our binary's start-up. Files either side cannot convert are reported (with
# what the other side makes of them) and left out of the ratio; the run goes on to its total and
# then exits non-zero if we could not convert one. Target: ratio <= 1.2.
#   bench/xps/run.sh [DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/bench/lib.sh"
build=$root/build/bench
corpus=${1:-$root/../shared/corpus/xps}
[ -d "$corpus" ] || { echo "bench/xps: no folder $corpus" >&2; exit 2; }
bench_build OFF xps_bench
bin=$build/bench/xps/xps_bench
runs=${RUNS:-10}
scratch_work

why() {  # FILE: the last line our converter printed on stderr about it
  local line; line=$(tail -1 "$work/why"); line=${line#"$1: "}; echo "${line:-no reason given}"
}
peer_can() {  # FILE: what xpstopdf makes of it
  if xpstopdf "$1" "$work/peer.pdf" >/dev/null 2>&1; then echo "xpstopdf converts it"; else echo "xpstopdf cannot convert it either"; fi
}

total_in=0 total_whole=0 total_peer=0 counted=0
failed=()
for f in "$corpus"/*.xps "$corpus"/*.oxps; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  if ! pages=$("$bin" "$f" "$work/ours.pdf" 2>"$work/why"); then
    printf "%-32s we cannot convert it (%s); %s\n" "$name" "$(why "$f")" "$(peer_can "$f")"
    failed+=("$name")
    continue
  fi
  if ! xpstopdf "$f" "$work/peer.pdf" >/dev/null 2>&1; then
    printf "%-32s ours %d pages; xpstopdf cannot convert it (not in the total)\n" "$name" "$pages"
    continue
  fi
  if ! inproc=$("$bin" --repeat "$runs" "$f" "$work/ours.pdf" 2>"$work/why") ||
     ! whole=$(best_ns "$bin" --repeat 1 "$f" "$work/ours.pdf"); then
    printf "%-32s we converted it once, then failed (%s); %s\n" "$name" "$(why "$f")" "$(peer_can "$f")"
    failed+=("$name")
    continue
  fi
  peer=$(best_ns xpstopdf "$f" "$work/peer.pdf")
  total_in=$((total_in + inproc)); total_whole=$((total_whole + whole)); total_peer=$((total_peer + peer))
  counted=$((counted + 1))
  awk -v f="$name" -v a="$inproc" -v w="$whole" -v b="$peer" 'BEGIN {
    printf "%-32s ours %7.2f ms (whole process %7.2f ms)   xpstopdf %7.2f ms   ratio %5.2f, whole process %5.2f\n",
           f, a/1e6, w/1e6, b/1e6, a/b, w/b }'
done
if [ "$counted" -gt 0 ]; then
  awk -v a="$total_in" -v w="$total_whole" -v b="$total_peer" -v n="$counted" 'BEGIN {
    printf "%-32s ours %7.2f ms (whole process %7.2f ms)   xpstopdf %7.2f ms   ratio %5.2f, whole process %5.2f (target <= 1.2)\n",
           "total of " n " files", a/1e6, w/1e6, b/1e6, a/b, w/b }'
else
  echo "no file that both convert: no total"
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "we cannot convert ${#failed[@]} file(s): ${failed[*]}"
  exit 1
fi
