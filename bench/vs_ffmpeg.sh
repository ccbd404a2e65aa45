#!/usr/bin/env bash
# mpeg1enc against ffmpeg's MPEG-1 encoder on the same raw 1920x1080 frames:
# screen content (code, a text page and a web-like page, rendered from files
# on this machine and scrolled) and photographic frames (panned), at -q 3 and
# -q 15, one thread each; prints the median wall and CPU times, their ratios
# and the peak memory of mpeg1enc.
#   bench/vs_ffmpeg.sh [BUILD_DIR] [RUNS]      (default build/release, 5 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
enc=$build/tools/mpeg1enc/mpeg1enc
work=${MSV_BENCH_DIR:-${TMPDIR:-/tmp}/msv-vs-ffmpeg}
W=1920 H=1080 STEP=36 FRAMES=22
[ -x "$enc" ] || { echo "no $enc (build the mpeg1enc target first)" >&2; exit 1; }
for t in ffmpeg convert /usr/bin/time; do command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }; done
mkdir -p "$work"
cd "$work"

# Text for label: and caption: on the command line (the policy may forbid
# reading @files), with ImageMagick's escapes made literal.
lit() { sed -e 's/\\/\\\\/g' -e 's/%/%%/g' "$1"; }

pick() {  # the first readable file of the list
  for f in "$@"; do [ -r "$f" ] && { echo "$f"; return; }; done
  echo "none of: $*" >&2; exit 1
}

# Pages taller than the screen, scrolled STEP rows per frame as a reader does.
tall=$((H + STEP * FRAMES))
if [ ! -s screen.bgr ]; then
  code=$(pick /usr/include/stdio.h /usr/include/stdlib.h)
  text=$(pick /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/GPL-2)
  web=$(pick /usr/share/common-licenses/Apache-2.0 /usr/share/common-licenses/Artistic)
  # An editor: title bar, line-number gutter, code in a monospaced face.
  expand "$code" | sed -n 1,110p | lit /dev/stdin > code.txt
  seq 1 110 > lines.txt
  convert -size ${W}x${tall} xc:'#fbfbf8' \
    -fill '#ececec' -draw "rectangle 0,0 60,$tall" \
    -font DejaVu-Sans-Mono -pointsize 15 -fill '#8a8a8a' -annotate +10+50 "$(cat lines.txt)" \
    -fill '#1a1a60' -annotate +72+50 "$(cat code.txt)" \
    -fill '#3c3f41' -draw "rectangle 0,0 $W,26" -fill white -font DejaVu-Sans -pointsize 14 \
    -annotate +10+18 "$(basename "$code") - editor" page1.png
  # A document in a proportional face.
  fold -s -w 150 "$text" | sed -n 1,95p | lit /dev/stdin > text.txt
  convert -size ${W}x${tall} xc:white -font DejaVu-Sans -pointsize 17 -fill black \
    -annotate +210+40 "$(cat text.txt)" page2.png
  # A web page: banner, navigation column, text, a picture.
  fold -s -w 100 "$web" | sed -n 1,90p | lit /dev/stdin > web.txt
  convert -size ${W}x${tall} xc:'#f4f6f9' \
    -fill '#2b5797' -draw "rectangle 0,0 $W,90" -fill white -font DejaVu-Sans-Bold -pointsize 36 -annotate +40+60 "Documentation" \
    -fill '#e2e6ec' -draw "rectangle 0,90 300,$tall" \
    -fill '#1f3faf' -font DejaVu-Sans -pointsize 16 -annotate +24+130 "$(printf 'Home\n\nDownloads\n\nLicences\n\nNews\n\nForum\n\nContact\n\nAbout')" \
    \( rose: -resize 480x320\! \) -geometry +1360+130 -composite \
    -fill '#222222' -font DejaVu-Serif -pointsize 18 -annotate +340+130 "$(cat web.txt)" page3.png
  : > screen.bgr
  for p in page1 page2 page3; do
    for i in $(seq 0 $((FRAMES - 1))); do
      convert $p.png -crop ${W}x${H}+0+$((i * STEP)) +repage -depth 8 bgr:- >> screen.bgr
    done
  done
fi
if [ ! -s photo.bgr ]; then
  # A natural-looking picture: a fractal landscape with the built-in rose
  # enlarged onto it, panned across as a camera would.
  convert -seed 7 -size 2600x1600 plasma:fractal -blur 0x2 \
    \( rose: -resize 1200x800\! \) -geometry +700+400 -composite photo.png
  : > photo.bgr
  for i in $(seq 0 65); do
    convert photo.png -crop ${W}x${H}+$((i * 9))+$((i * 6)) +repage -depth 8 bgr:- >> photo.bgr
  done
fi

frames() { echo $(( $(stat -c %s "$1") / (W * H * 3) )); }

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# Wall seconds and CPU seconds (user + system) of one run; the file is in the
# page cache after the first.
timed() { /usr/bin/time -f '%e %U %S' -o time.txt "$@" >/dev/null 2>&1; awk '{print $1, $2 + $3}' time.txt; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)   frames: screen $(frames screen.bgr), photo $(frames photo.bgr)   runs: $runs"
printf '%-8s %-3s %8s %8s %7s %8s %8s %7s %9s %9s\n' content q ours_s ffm_s ratio ours_cpu ffm_cpu ratio ours_KB ffm_KB
for content in screen photo; do
  for q in 3 15; do
    : > ours.txt
    : > theirs.txt
    for r in $(seq 1 "$runs"); do
      timed "$enc" --raw ${W}x${H} -k 0 -q $q -o ours.mpg $content.bgr >> ours.txt
      timed ffmpeg -nostdin -loglevel error -y -threads 1 -f rawvideo -pix_fmt bgr24 -s ${W}x${H} -i $content.bgr \
        -threads 1 -c:v mpeg1video -qscale:v $q -g 1 -bf 0 -f mpeg1video theirs.mpg >> theirs.txt
    done
    mo=$(cut -d' ' -f1 ours.txt | median); mt=$(cut -d' ' -f1 theirs.txt | median)
    co=$(cut -d' ' -f2 ours.txt | median); ct=$(cut -d' ' -f2 theirs.txt | median)
    printf '%-8s %-3s %8.2f %8.2f %7.3f %8.2f %8.2f %7.3f %9d %9d\n' $content $q "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)" \
      "$co" "$ct" "$(echo "$co / $ct" | bc -l)" $(( $(stat -c %s ours.mpg) / 1024 )) $(( $(stat -c %s theirs.mpg) / 1024 ))
  done
done
/usr/bin/time -f %M -o rss.txt "$enc" --raw ${W}x${H} -k 0 -q 15 -o ours.mpg screen.bgr >/dev/null 2>&1
echo "peak resident memory of mpeg1enc (1920x1080, q 15): $(( $(cat rss.txt) / 1024 )) MB"
