#!/usr/bin/env bash
# Makes colour-tagged photos from Debian's python3-skimage data images (LittleCMS's tificc
# converts each from sRGB into Adobe RGB, ProPhoto RGB and Ghostscript CMYK and embeds the
# profile; ImageMagick writes the JPEG), then prints how close each place to convert comes
# to converting every decoded pixel first (bench/color_fidelity). Run as root on Debian 12.
#
#   bench/color-bench.sh [path/to/build] [work folder]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build}")
work=${2:-$(mktemp -d /tmp/photoadjust-color.XXXXXX)}
tool=$build/bench/color_fidelity
[[ -x $tool ]] || { echo "color-bench: no $tool (build the benchmarks first)" >&2; exit 2; }

need=()
[[ -d /usr/lib/python3/dist-packages/skimage/data ]] || need+=(python3-skimage)
command -v tificc >/dev/null || need+=(liblcms2-utils)
[[ -f /usr/share/color/icc/colord/ProPhotoRGB.icc ]] || need+=(colord-data)
[[ -f /usr/share/color/icc/ghostscript/default_cmyk.icc ]] || need+=(libgs-common)
[[ -x /usr/bin/convert-im6.q16 ]] || need+=(imagemagick)
if ((${#need[@]})); then
  echo "color-bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
convert=/usr/bin/convert-im6.q16
data=/usr/lib/python3/dist-packages/skimage/data
colord=/usr/share/color/icc/colord
gs=/usr/share/color/icc/ghostscript
mkdir -p "$work"
cd "$work"

# Native-resolution photos, and tiles of them at 24 and 8 megapixels so that the full-size
# path meets real detail at camera sizes: fine lines, a dark sky, saturated reds.
for n in astronaut chelsea coffee rocket motorcycle_left hubble_deep_field retina ihc color logo; do
  [[ -s $n.tif ]] || "$convert" "$(ls $data/$n.* | head -1)" -alpha off -strip -type TrueColor -depth 8 "$n.tif"
done
[[ -s mosaic24.tif ]] || "$convert" \( -size 6000x1000 tile:$data/motorcycle_left.png \) \
  \( -size 6000x1000 tile:$data/astronaut.png \) \( -size 6000x1000 tile:$data/logo.png -alpha off \) \
  \( -size 6000x1000 tile:$data/hubble_deep_field.jpg \) -append -alpha off -type TrueColor -depth 8 mosaic24.tif
[[ -s dark8.tif ]] || "$convert" -size 3000x2616 tile:$data/hubble_deep_field.jpg -type TrueColor -depth 8 dark8.tif
[[ -s retina8.tif ]] || "$convert" -size 2822x2822 tile:$data/retina.jpg -type TrueColor -depth 8 retina8.tif

photos=()
for t in *.tif; do
  n=${t%.tif}
  [[ $n == *-* ]] && continue
  for v in adobe:$colord/AdobeRGB1998.icc prophoto:$colord/ProPhotoRGB.icc cmyk:$gs/default_cmyk.icc; do
    name=${v%%:*} profile=${v#*:}
    if [[ ! -s $n-$name.jpg ]]; then
      tificc -o"$profile" -e -t0 "$t" "$n-$name.tif" >/dev/null 2>&1
      "$convert" "$n-$name.tif" -quality 92 "$n-$name.jpg"
      rm -f "$n-$name.tif"
    fi
    photos+=("$n-$name.jpg")
  done
done
echo "color-bench: result = convert only the 110 x 140 result; exact = the program (--exact);"
echo "             fast = the command's default; ignored = --no-color-management. PSNR, largest error."
"$tool" "${photos[@]}"
