#!/usr/bin/env bash
# Choosing and checking the face search of photoadjust-cli --fit face on the portraits that
# Debian packages ship: detection rate and false faces of each frontal-face cascade of
# opencv-data at several search sizes, and the cost of --fit face next to the plain command
# on a 24-megapixel photo. Prints the figures of one run. Run as root on Debian 12 (it
# downloads two packages with apt-get download and unpacks them in the work folder only).
#
#   bench/face-bench.sh [build dir] [work folder]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build}")
work=${2:-$(mktemp -d /tmp/photoadjust-face.XXXXXX)}
eval_bin=$build/bench/face_eval
cli=$build/cli/photoadjust-cli
[[ -x $eval_bin && -x $cli ]] || { echo "face-bench: build face_eval and photoadjust-cli first" >&2; exit 2; }
py=/usr/bin/python3
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/bin/convert-im6.q16 ]] || need+=(imagemagick)
"$py" -c 'import numpy, PIL' 2>/dev/null || need+=(python3-numpy python3-pil)
[[ -f /usr/lib/python3/dist-packages/skimage/data/astronaut.png ]] || need+=(python3-skimage)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
mkdir -p "$work"
cd "$work"

# ---- pictures ---------------------------------------------------------------------------
# Portraits from opencv-doc (OpenCV's sample and tutorial pictures), python-matplotlib-data
# (Grace Hopper) and python3-skimage (the astronaut, the cameraman, the LFW subset).
if [[ ! -d p ]]; then
  apt-get download opencv-doc python-matplotlib-data >/dev/null
  mkdir -p x p
  for deb in opencv-doc_*.deb python-matplotlib-data_*.deb; do dpkg-deb -x "$deb" x; done
  d=x/usr/share/doc/opencv-doc
  cp "$d/examples/data/messi5.jpg" "$d/examples/data/basketball1.png" \
     "$d/opencv4/html/227943776_1.jpg" "$d/opencv4/html/230501201_1.jpg" "$d/opencv4/html/face_swapped.jpg" \
     "$d/opencv4/html/Template_Matching_Original_Image.jpg" \
     x/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg \
     /usr/lib/python3/dist-packages/skimage/data/astronaut.png p/
  # Photos without people, for false faces.
  mkdir -p np
  for f in brick cell chelsea coffee coins color grass gravel horse hubble_deep_field logo microaneurysms moon \
           motorcycle_left page retina rocket text; do
    cp /usr/lib/python3/dist-packages/skimage/data/$f.* np/ 2>/dev/null || true
  done
  rm -f np/*.npy np/*.npz
  for f in aero1 aero3 aloeL apple baboon board building butterfly fruits graf1 home leuvenA lena orange pic2 pic4 \
           smarties starry_night squirrel_cls stuff sudoku box_in_scene HappyFish chicky_512 rubberwhale1 ela_original; do
    cp "$d"/examples/data/$f.{png,jpg} np/ 2>/dev/null || true
  done
  rm -rf x ./*.deb
  "$py" - <<'PY'
import numpy as np, os
from PIL import Image
# LFW subset: 100 faces and 100 non-faces of 25 x 25, padded and enlarged to 164 x 164.
os.makedirs('lfw', exist_ok=True)
a = np.load('/usr/lib/python3/dist-packages/skimage/data/lfw_subset.npy')
for i, im in enumerate(a):
    u = np.pad((im * 255).round().astype(np.uint8), 8, mode='edge')
    Image.fromarray(u).resize((164, 164), Image.BICUBIC).save('lfw/%s_%03d.png' % ('face' if i < 100 else 'none', i % 100))
# The astronaut on plain canvases, as in the tests.
ast = Image.open('/usr/lib/python3/dist-packages/skimage/data/astronaut.png').convert('RGB')
for (w, h, x, y, s, name) in [(1600, 1000, 40, 30, 1, 'c0'), (1600, 1000, 1050, 460, 1, 'c1'), (900, 1400, 200, 700, 1, 'c2'),
                              (4000, 3000, 1700, 900, 3, 'c3'), (1000, 800, -150, 200, 1, 'c4'), (1200, 800, 600, 200, 1, 'c5')]:
    c = Image.new('RGB', (w, h), (214, 218, 222))
    c.paste(ast if s == 1 else ast.resize((512 * s, 512 * s), Image.LANCZOS), (x, y))
    c.save('p/%s.png' % name)
PY
fi

# ---- detection --------------------------------------------------------------------------
# A search is right when the largest face it reports holds the labelled face's centre.
cat >score.py <<'PY'
import sys
truth = {'227943776_1.jpg': (208, 188), '230501201_1.jpg': (303, 400), 'Template_Matching_Original_Image.jpg': (170, 94),
         'astronaut.png': (223, 116), 'basketball1.png': (92, 111), 'face_swapped.jpg': (155, 135),
         'grace_hopper.jpg': (269, 219), 'messi5.jpg': (231, 106), 'c0.png': (263, 146), 'c1.png': (1273, 576),
         'c2.png': (423, 816), 'c3.png': (2369, 1248), 'c4.png': (73, 316), 'c5.png': (823, 316)}
right = wrong = none = 0
for line in open(sys.argv[1]):
    if line.startswith('#'):
        continue
    p = line.rstrip('\n').split('\t')
    name = p[0].split('/')[-1]
    if name not in truth:
        continue
    if p[1] != '1':
        none += 1
        continue
    x, y, w, h = map(int, p[2:6])
    cx, cy = truth[name]
    if x <= cx <= x + w and y <= cy <= y + h:
        right += 1
    else:
        wrong += 1
print(f"right {right}, wrong face {wrong}, none {none} of {len(truth)}")
PY
found() { grep -cP '\t1\t' "$1" || true; }
echo "== detection: 8 photos with people from Debian packages and 6 canvases with the astronaut =="
for c in /usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml /usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml \
         /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml /usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml; do
  n=$(basename "$c" .xml)
  for s in 320 480 640 800; do
    "$eval_bin" --cascade "$c" --search "$s" --runs 1 p/* 2>/dev/null >"r-$n-$s.txt"
    echo "$n, search $s: $("$py" score.py "r-$n-$s.txt")"
  done
  "$eval_bin" --cascade "$c" --search 480 --runs 1 lfw/* 2>/dev/null >"lfw-$n.txt"
  "$eval_bin" --cascade "$c" --search 480 --runs 1 np/* 2>/dev/null >"np-$n.txt"
  echo "$n: LFW faces found $(grep -P '/face_' "lfw-$n.txt" | grep -cP '\t1\t')/100," \
       "LFW non-faces with a face $(grep -P '/none_' "lfw-$n.txt" | grep -cP '\t1\t')/100," \
       "photos without people with a face $(found "np-$n.txt")/$(grep -vc '^#' "np-$n.txt")"
  head -1 "lfw-$n.txt"
done

# ---- cost -------------------------------------------------------------------------------
convert=/usr/bin/convert-im6.q16
if [[ ! -s messi24.jpg ]]; then
  # A landscape photo with a person, enlarged to 6000 x 4000, with camera-like grain.
  "$convert" p/messi5.jpg -resize 6000x4000\! -seed 8 -attenuate 0.28 +noise Gaussian -sampling-factor 2x2 -quality 92 messi24.jpg
fi
echo "== cost on a 24-megapixel photo ($(stat -c %s messi24.jpg) bytes), load average $(cut -d' ' -f1-3 /proc/loadavg) =="
hyperfine -N --style none --warmup 2 --runs 10 --export-json cost.json \
  "$cli messi24.jpg plain.jpg" "$cli --fit face messi24.jpg face.jpg" >/dev/null
"$py" - <<'PY'
import json, statistics
r = json.load(open('cost.json'))['results']
med = [statistics.median(x['times']) for x in r]
cpu = [x['user'] + x['system'] for x in r]
print(f"plain median {med[0]*1000:.0f} ms, --fit face median {med[1]*1000:.0f} ms: {med[1]/med[0]:.2f} x (target <= 1.6);"
      f" cpu (mean user+sys) {cpu[0]*1000:.0f} ms and {cpu[1]*1000:.0f} ms: {cpu[1]/cpu[0]:.2f} x")
PY
echo "(work folder: $work)"
