#!/usr/bin/env bash
# A 50-page WordPerfect document converted to PDF, against LibreOffice
# (`soffice --headless --convert-to pdf`) on the same file in the same run. "ours" is the
# conversion as the module runs it (converter thread and print, best of $RUNS, first run
# excluded); "whole process" adds our binary's start-up. LibreOffice runs with a profile of its
# own, made in a first run that is not counted. Target: ratio <= 0.2.
#
# LibreOffice is installed for this benchmark only (scripts/install-deps does not).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/bench/lib.sh"
if ! command -v soffice >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libreoffice-writer-nogui >/dev/null
fi
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLECTERN_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target works_bench >/dev/null
bin=$build/bench/works/works_bench
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

doc=$work/fifty.wp
"$bin" make "$doc" "${PARAGRAPHS:-570}"
read -r inproc pages < <("$bin" convert "$doc" "$work/ours.pdf" "$runs")
whole=$(best_ns "$bin" convert "$doc" "$work/ours.pdf")
profile="-env:UserInstallation=file://$work/lo-profile"
soffice --headless "$profile" --convert-to pdf --outdir "$work/lo" "$doc" >/dev/null 2>&1
peer=$(best_ns soffice --headless "$profile" --convert-to pdf --outdir "$work/lo" "$doc")
peer_pages=$(pdfinfo "$work/lo/fifty.pdf" | awk '/^Pages:/ {print $2}')
awk -v p="$pages" -v q="$peer_pages" -v a="$inproc" -v w="$whole" -v b="$peer" 'BEGIN {
  printf "WordPerfect, %d pages (LibreOffice: %d)   ours %8.2f ms (whole process %8.2f ms)   soffice %8.2f ms   ratio %5.3f, whole process %5.3f (target <= 0.2)\n",
         p, q, a/1e6, w/1e6, b/1e6, a/b, w/b }'

# A Quattro sheet (the corpus one) with one empty cell moved far to the right, against
# libwps's own wks2csv on the same file (which only writes CSV; we lay out and print a PDF).
# Target: ratio <= 30; before far cells were refused, the PDF took minutes.
sheet=$work/far.wq1
"$bin" farcell "$root/../shared/corpus/works/testQuattro.wq1" "$sheet" 5000
read -r sheet_ns sheet_pages < <("$bin" convert "$sheet" "$work/sheet.pdf" "$runs")
sheet_peer=$(best_ns wks2csv "$sheet")
awk -v p="$sheet_pages" -v a="$sheet_ns" -v b="$sheet_peer" 'BEGIN {
  printf "Quattro sheet with a far cell, %d pages   ours %8.2f ms   wks2csv %8.2f ms   ratio %5.2f (target <= 30)\n", p, a/1e6, b/1e6, a/b }'

# The 36-column sheet seen in the field (numbers, dates, a column of comments) of 400 and 800
# rows, printed across pages (some 50 and 90 of them), against wks2csv on the same file, which
# writes CSV only; and our time for twice the rows over our time for the rows. Targets: ratio
# <= 100; growth <= 2.6 (our own steps are linear in the cells; Qt's layout of a table grows a
# little faster than its rows).
wide_ns=()
for rows in 400 800; do
  "$bin" widesheet "$work/wide$rows.wk1" "$rows"
  read -r ns wide_pages < <("$bin" convert "$work/wide$rows.wk1" "$work/wide$rows.pdf" "$runs")
  wide_peer=$(best_ns wks2csv "$work/wide$rows.wk1")
  wide_ns+=("$ns")
  awk -v r="$rows" -v p="$wide_pages" -v a="$ns" -v b="$wide_peer" 'BEGIN {
    printf "36-column sheet, %d rows, %d pages   ours %8.2f ms   wks2csv %8.2f ms   ratio %6.1f (target <= 100)\n", r, p, a/1e6, b/1e6, a/b }'
done
awk -v a="${wide_ns[0]}" -v b="${wide_ns[1]}" 'BEGIN { printf "36-column sheet, 800 rows over 400 rows: %4.2f (target <= 2.6)\n", b/a }'
