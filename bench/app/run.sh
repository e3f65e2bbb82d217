#!/usr/bin/env bash
# The application, launched under Xvfb with one document, to its first painted page: a PDF, a
# Visio drawing and a Works document; with an empty cache (the conversion included) and with the
# document in the cache, each after a first launch that did what only a first run does. Two
# times: the window up (the first screen grab that differs from the empty screen) and the screen
# settled (the first grab equal to the screen once it stays unchanged for $SETTLE_MS: the page
# painted and the window's fit-to-page animation ended). Also the shared libraries mapped into the
# process by then. Against evince and okular on the PDF when they are installed; otherwise
# the figures stand alone. Also a 1,000-page PDF against evince and okular (installed from
# Debian when missing), each launch with fresh settings and cache.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/bench/lib.sh"
build=$root/build/bench
corpus=$root/../shared/corpus
bench_build ON lectern first_paint
app=$build/app/lectern
probe=$build/bench/app/first_paint
runs=${RUNS:-5}
settle=${SETTLE_MS:-1500}
scratch_work

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

home() { # a fresh settings, cache, data and runtime folder set
  rm -rf "$work/home"; mkdir -p "$work/home/run"; chmod 700 "$work/home/run"
}
env_of_home() {
  echo XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
    XDG_RUNTIME_DIR="$work/home/run"
}

# best EMPTY COMMAND...: "window settled libraries grab" over $runs launches (the least times, the
# libraries of the last launch, the longest grab), after a first launch in a fresh home (which
# also does what only a first run does); EMPTY=yes empties the cache before each launch.
best() {
  local empty=$1 lines=""; shift
  home
  env $(env_of_home) "$probe" "$settle" 60000 "$@" >/dev/null
  for _ in $(seq "$runs"); do
    [ "$empty" = yes ] && rm -rf "$work/home/cache"
    lines+=$(env $(env_of_home) "$probe" "$settle" 60000 "$@")$'\n'
  done
  awk 'NF == 4 { if (!w || $1 < w) w = $1; if (!s || $2 < s) s = $2; l = $3; if ($4 > g) g = $4 }
       END { print w, s, l, g }' <<<"$lines"
}

row() { # label file
  local w s l g w2 s2 l2 g2
  read -r w s l g <<<"$(best yes "$app" "$2")"
  read -r w2 s2 l2 g2 <<<"$(best no "$app" "$2")"
  printf "%-16s empty cache: window %5.0f ms, settled %5.0f ms (%d libraries)   cached: window %5.0f ms, settled %5.0f ms (%d libraries)   grabs up to %.0f ms\n" \
    "$1" "$w" "$s" "$l" "$w2" "$s2" "$l2" "$(awk -v a="$g" -v b="$g2" 'BEGIN { print (a > b ? a : b) }')"
}

echo "lectern links $(ldd "$app" | wc -l) shared libraries at load time"
row "PDF (4 pages)" "$corpus/pdf/pdflatex-4-pages.pdf"
row "Visio drawing" "$corpus/visio/blue-box.vsdx"
row "Works document" "$corpus/works/testWORKSWordProcessor3.0.wps"
for peer in evince okular; do
  command -v "$peer" >/dev/null || { echo "$peer: not installed"; continue; }
  read -r w s l _ <<<"$(best no "$peer" "$corpus/pdf/pdflatex-4-pages.pdf")"
  printf "%-16s %s: window %5.0f ms, settled %5.0f ms (%d libraries)\n" "PDF (4 pages)" "$peer" "$w" "$s" "$l"
done

# ---- a 60-page colour DjVu book --------------------------------------------------------------
# Made by pdf2djvu from a PDF made here (bench/djvu's make_book: running text, coloured headings,
# a picture on every other page). The screen settled with page 1 drawn, Lectern with an empty
# cache (the conversion included) against evince and okular opening the book; the peers are
# installed from Debian when missing (okular draws DjVu with its extra backends). Target: at most
# 2 x evince. Lectern with the book in the cache too: what the conversion adds.
djvu_row() {
  local missing=() p w s l ours peer
  for p in pdf2djvu evince okular okular-extra-backends; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  cmake --build "$build" --target make_book >/dev/null
  "$build/bench/djvu/make_book" 60 "$work/book.pdf" --colour
  pdf2djvu -q -j0 -o "$work/book.djvu" "$work/book.pdf"
  # Empty: the conversion cache is in the data folder (best's EMPTY empties the cache folder).
  local lines=""
  home
  env $(env_of_home) "$probe" "$settle" 60000 "$app" "$work/book.djvu" >/dev/null
  for _ in $(seq "$runs"); do
    rm -rf "$work/home/data/com.velmar.lectern/cache"
    lines+=$(env $(env_of_home) "$probe" "$settle" 60000 "$app" "$work/book.djvu")$'\n'
  done
  read -r w ours l <<<"$(awk 'NF == 4 { if (!w || $1 < w) w = $1; if (!s || $2 < s) s = $2; l = $3 } END { print w, s, l }' <<<"$lines")"
  local cached
  read -r _ cached _ _ <<<"$(best no "$app" "$work/book.djvu")"
  printf "%-16s empty cache: window %5.0f ms, settled %5.0f ms (%d libraries)   cached: settled %5.0f ms   load %s\n" \
    "DjVu book (60)" "$w" "$ours" "$l" "$cached" "$(cut -d' ' -f1-3 /proc/loadavg)"
  for p in evince okular; do
    read -r w peer l _ <<<"$(best no "$p" "$work/book.djvu")"
    printf "%-16s %s: window %5.0f ms, settled %5.0f ms (%d libraries), ours / %s %5.2f%s\n" "DjVu book (60)" "$p" "$w" "$peer" \
      "$l" "$p" "$(awk -v a="$ours" -v b="$peer" 'BEGIN { print a / b }')" "$([ "$p" = evince ] && echo " (target <= 2)")"
  done
}
djvu_row

# A 1,000-page PDF (bench/pdf's generator): the time until the screen has settled with its first
# page drawn, each launch with fresh settings, cache and data, Lectern, evince and okular launched
# in turn; the median of $runs each (target: Lectern at most 1.0 x evince).
large_pdf_row() {
  local missing=() sudo="" p i
  for p in evince okular; do command -v "$p" >/dev/null || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  cmake --build "$build" -j4 --target pdf_bench >/dev/null
  QT_QPA_PLATFORM=offscreen "$build/bench/pdf/pdf_bench" make "$work/large.pdf" 1000 quokka 2>/dev/null
  local -A settled=()
  for i in $(seq 0 "$runs"); do
    for p in lectern evince okular; do
      home
      local cmd=$p
      [ "$p" = lectern ] && cmd=$app
      local line
      line=$(env $(env_of_home) "$probe" "$settle" 60000 "$cmd" "$work/large.pdf" 2>/dev/null)
      [ "$i" -gt 0 ] && settled[$p]+="$(awk '{print $2}' <<<"$line") "
    done
  done
  median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END { print a[int((NR + 1) / 2)] }'; }
  local ours evince okular
  ours=$(median "${settled[lectern]}")
  evince=$(median "${settled[evince]}")
  okular=$(median "${settled[okular]}")
  awk -v a="$ours" -v e="$evince" -v o="$okular" -v n="$runs" 'BEGIN {
    printf "PDF (1,000 pages) first page settled, median of %d: Lectern %.0f ms, evince %.0f ms, okular %.0f ms   ratio %.2f x evince (target <= 1.0), %.2f x okular\n", n, a, e, o, a / e, a / o }'
  echo "load while measured: $(uptime | sed 's/.*load average/load average/')"
}
large_pdf_row
