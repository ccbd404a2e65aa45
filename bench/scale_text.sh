#!/usr/bin/env bash
# scale_text.sh [BUILD_DIR] [OUT_DIR]: two text screens at 5120x1440 (a
# terminal of source code, light on dark, and pages of prose, dark on light,
# both in DejaVu at their usual pixel sizes), each shrunk to 4095x1152 (the
# recording's size) and halved to 2560x720, by the recorder's scaler and by
# ImageMagick (-scale, its area mean; -filter Box -resize; and -resize, its
# default filter). Prints, per screen and size, the PSNR of ours against each
# of ImageMagick's at the same size, and the PSNR of each shrunk picture,
# enlarged back to 5120x1440 with one filter for all, against the screen: how
# much of the text each size keeps. Crops of the same stretch of text at each
# size are left in OUT_DIR for the eye.
set -euo pipefail
build=${1:-build/release}
out=${2:-$(mktemp -d /tmp/msv-scaletext.XXXXXX)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")/.." && pwd)
scale="$build/bench/scale_image"

# The terminal: three panes of code side by side, 13 px DejaVu Sans Mono.
convert -size 1700x1440 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 13 -fill '#d4d4d4' \
  -annotate +8+16 "$(cat "$here/app/Unit1.cpp")" "$out/pane1.png"
convert -size 1700x1440 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 13 -fill '#9cdcfe' \
  -annotate +8+16 "$(cat "$here/app/scale.cpp")" "$out/pane2.png"
convert -size 1720x1440 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 13 -fill '#ce9178' \
  -annotate +8+16 "$(cat "$here/encoder/mpeg.cpp")" "$out/pane3.png"
convert "$out/pane1.png" "$out/pane2.png" "$out/pane3.png" +append -depth 8 "$out/terminal.ppm"
# The page: three columns of prose, 16 px DejaVu Serif on white.
for i in 1 2 3; do
  sed -n "$((i * 60 - 59)),$((i * 60))p" "$here/README.md" | fold -s -w 170 >"$out/text$i.txt"
  convert -size 1706x1440 xc:'#fbfbf8' -font DejaVu-Serif -pointsize 16 -fill '#202020' \
    -annotate +24+30 "$(cat "$out/text$i.txt")" "$out/col$i.png"
done
convert "$out/col1.png" "$out/col2.png" "$out/col3.png" +append -gravity west -extent 5120x1440 -depth 8 "$out/page.ppm"

psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
printf '%-9s %-10s %11s %11s %11s %13s %13s\n' screen size "vs -scale" "vs Box" "vs -resize" "kept (ours)" "kept (Box)"
for screen in terminal page; do
  for size in 4095x1152 2560x720; do
    "$scale" "$out/$screen.ppm" "$size" "$out/$screen-$size-ours.ppm"
    convert "$out/$screen.ppm" -scale "$size!" -depth 8 "$out/$screen-$size-area.ppm"
    convert "$out/$screen.ppm" -filter Box -resize "$size!" -depth 8 "$out/$screen-$size-box.ppm"
    convert "$out/$screen.ppm" -resize "$size!" -depth 8 "$out/$screen-$size-default.ppm"
    for kind in ours box; do
      convert "$out/$screen-$size-$kind.ppm" -resize '5120x1440!' -depth 8 "$out/$screen-$size-$kind-back.ppm"
    done
    printf '%-9s %-10s %8.2f dB %8.2f dB %8.2f dB %10.2f dB %10.2f dB\n' "$screen" "$size" \
      "$(psnr "$out/$screen-$size-ours.ppm" "$out/$screen-$size-area.ppm")" \
      "$(psnr "$out/$screen-$size-ours.ppm" "$out/$screen-$size-box.ppm")" \
      "$(psnr "$out/$screen-$size-ours.ppm" "$out/$screen-$size-default.ppm")" \
      "$(psnr "$out/$screen-$size-ours-back.ppm" "$out/$screen.ppm")" \
      "$(psnr "$out/$screen-$size-box-back.ppm" "$out/$screen.ppm")"
    # The same stretch of text at each size, 2x enlarged without smoothing.
    if [ "$size" = 4095x1152 ]; then crop=480x160+0+0; else crop=300x100+0+0; fi
    convert "$out/$screen-$size-ours.ppm" -crop "$crop" +repage -filter Point -resize 200% "$out/$screen-$size-crop.png"
  done
  convert "$out/$screen.ppm" -crop 600x200+0+0 +repage "$out/$screen-full-crop.png"
done
echo "pictures in $out"
