#!/usr/bin/env bash
# photoadjust-cli beside its peers, in one run on this machine:
#  - quality: the default fast path and --exact against the exact area average of the full
#    float decode, on a set of real photographs with fine detail (scikit-image's data photos
#    from Debian, as they are and mirror-tiled up to 24 megapixels);
#  - one photo, whole process, median of RUNS: the command against djpeg -scale 1/8 (the
#    decoder's own floor), djpeg at the scale the command decodes the photo at where its
#    quality rule asks for a finer one, and vipsthumbnail, on noisy 24-megapixel photos and
#    real ones;
#  - the batch form: -j 2 against -j 1, beside two djpeg processes against one on the same
#    files; peak memory of 100 and of 500 photos; page faults of one photo.
# Prints the figures and whether each target was met. Run as root on Debian 12 (it installs
# its peers, and unpacks the photos of python3-skimage without installing the package).
#
#   bench/batch-bench.sh [path/to/photoadjust-cli] [work folder]
#
# Environment: RUNS (10), BATCH_COUNT (200), BATCH_RUNS (10), SKIP_TIMING=1 (quality only).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$here/build/cli/photoadjust-cli}")
work=$(realpath -m "${2:-$(mktemp -d /tmp/photoadjust-bench.XXXXXX)}")
runs=${RUNS:-10}
batch_count=${BATCH_COUNT:-200}
batch_runs=${BATCH_RUNS:-10}
[[ -x $cli ]] || { echo "batch-bench: no photoadjust-cli at $cli (build it first)" >&2; exit 2; }
mkdir -p "$work"
cd "$work"

# ---- peers ------------------------------------------------------------------------------
need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
[[ -x /usr/bin/convert-im6.q16 ]] || need+=(imagemagick)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/bin/time ]] || need+=(time)
# Debian's own python3, whatever else is first on PATH, so that its numpy and PIL are found.
py=/usr/bin/python3
"$py" -c 'import numpy, PIL' 2>/dev/null || need+=(python3-numpy python3-pil)
export DEBIAN_FRONTEND=noninteractive
if ((${#need[@]})); then
  echo "batch-bench: installing ${need[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
convert=/usr/bin/convert-im6.q16

# scikit-image's data photos: only the package's files are needed, not its many dependencies.
skdata=$work/skimage/usr/lib/python3/dist-packages/skimage/data
if [[ ! -s $skdata/retina.jpg ]]; then
  echo "batch-bench: unpacking the photos of python3-skimage"
  (cd "$work" && apt-get download python3-skimage >/dev/null 2>&1 || { apt-get update -qq && apt-get download python3-skimage >/dev/null; })
  dpkg-deb -x "$work"/python3-skimage_*.deb "$work/skimage"
fi

# ---- photos -----------------------------------------------------------------------------
# Noisy 24-megapixel photos: fractal plasma for detail at every scale, grain so that the
# entropy decoding costs what a camera photo's does. photo.jpg is just over 5 MB, like a
# typical camera file; photo-heavy.jpg near 12 MB, where the entropy decoding weighs most.
if [[ ! -s photo.jpg || ! -s photo-heavy.jpg ]]; then
  echo "batch-bench: generating photo.jpg and photo-heavy.jpg (6000 x 4000)"
  "$convert" -seed 7 -size 6000x4000 plasma:fractal -blur 0x2 scene.miff
  "$convert" -seed 8 scene.miff -attenuate 0.28 +noise Gaussian -sampling-factor 2x2 -quality 92 photo.jpg
  "$convert" -seed 9 scene.miff -attenuate 0.6 +noise Gaussian -sampling-factor 2x2 -quality 95 photo-heavy.jpg
  rm -f scene.miff
fi

# The detail-heavy set: fine lines and text, thin vessels, stars, gravel, grass, a face in a
# space suit. Each photo as it is, and mirror-tiled (no seams, the photo's own pixel-level
# detail) to camera sizes, so that every scale of the fast path is met near its limit.
mkdir -p set
if [[ ! -e set/.done ]]; then
  echo "batch-bench: making the detail-heavy set"
  "$py" - "$skdata" set <<'PY'
import os, subprocess, sys
import numpy as np
from PIL import Image
sk, out = sys.argv[1], sys.argv[2]
def load(name):
    return np.asarray(Image.open(os.path.join(sk, name)).convert('RGB'))
def save(a, name, q=92, sample=None):
    grey = (a[:, :, 0] == a[:, :, 1]).all() and (a[:, :, 1] == a[:, :, 2]).all()
    pnm = os.path.join(out, name + ('.pgm' if grey else '.ppm'))
    Image.fromarray(a[:, :, 0] if grey else a).save(pnm)
    subprocess.check_call(['cjpeg', '-quality', str(q)] + (['-sample', sample] if sample else [])
                          + ['-outfile', os.path.join(out, name + '.jpg'), pnm])
    os.remove(pnm)
def tiled(a, w, h):
    row = np.concatenate([a, a[:, ::-1]], axis=1)
    cell = np.concatenate([row, row[::-1]], axis=0)
    return np.tile(cell, (-(-h // cell.shape[0]), -(-w // cell.shape[1]), 1))[:h, :w]
for p in ['retina.jpg', 'rocket.jpg', 'hubble_deep_field.jpg']:
    subprocess.check_call(['cp', os.path.join(sk, p), out])
for p in ['astronaut', 'camera', 'text', 'page', 'brick', 'grass', 'gravel', 'coffee', 'motorcycle_left']:
    save(load(p + '.png'), p)
for src, w, h, q, sample in [
        ('page.png', 6000, 4000, 92, None), ('astronaut.png', 6000, 4000, 92, None),
        ('hubble_deep_field.jpg', 4000, 6000, 90, '2x1'), ('gravel.png', 4032, 3024, 92, None),
        ('text.png', 3098, 3943, 92, None), ('grass.png', 3300, 4250, 92, None),
        ('motorcycle_left.png', 2700, 3400, 95, '1x1'), ('retina.jpg', 2000, 2600, 90, None),
        ('brick.png', 1549, 1972, 92, None), ('coffee.png', 2300, 1500, 90, None),
        ('page.png', 1111, 1405, 75, None), ('astronaut.png', 1181, 1499, 85, None)]:
    save(tiled(load(src), w, h), f"{src.split('.')[0]}-tiled-{w}x{h}", q=q, sample=sample)
PY
  touch set/.done
fi
set_photos=(set/*.jpg)
mkdir -p out

# ---- quality ----------------------------------------------------------------------------
# The reference is the exact area average, in floating point, of the full float decode (the
# command's own decoder settings), with fractional overlaps at the pixel edges. The outputs
# are BMP, so that the JPEG encoding of the result does not blur the comparison. The
# reference knows nothing of colour profiles (the rocket is tagged Adobe RGB), so the command
# leaves them aside here too; bench/color-bench.sh measures the conversion.
echo "batch-bench: quality on ${#set_photos[@]} photos"
for p in "${set_photos[@]}"; do
  b=$(basename "$p" .jpg)
  "$cli" --no-color-management "$p" "out/$b-fast.bmp"
  "$cli" --no-color-management --exact "$p" "out/$b-exact.bmp"
done
"$py" - "${set_photos[@]}" > quality.txt <<'PY'
import io, os, subprocess, sys
import numpy as np
from PIL import Image
def reduce_axis(a, n_dst, axis):
    a = np.moveaxis(a, axis, 0)
    n = a.shape[0]
    c = np.concatenate([np.zeros((1,) + a.shape[1:]), np.cumsum(a, axis=0)], axis=0)
    edges = np.arange(n_dst + 1) * (n / n_dst)
    k = np.minimum(np.floor(edges).astype(int), n - 1)
    f = c[k] + (edges - k)[(slice(None),) + (None,) * (a.ndim - 1)] * a[k]
    return np.moveaxis((f[1:] - f[:-1]) / (n / n_dst), 0, axis)
failed = 0
worst_psnr, worst_max = 99.0, 0.0
print(f"  {'photo':38} {'size':>11}  {'fast path':>18}  {'--exact':>18}")
for p in sys.argv[1:]:
    b = os.path.basename(p)[:-4]
    ppm = subprocess.run(['djpeg', '-dct', 'float', p], capture_output=True, check=True).stdout
    full = np.asarray(Image.open(io.BytesIO(ppm)).convert('RGB'), dtype=np.float64)
    ref = reduce_axis(reduce_axis(full, 140, 0), 110, 1)
    res = []
    for kind in ('fast', 'exact'):
        d = np.asarray(Image.open(f'out/{b}-{kind}.bmp').convert('RGB'), dtype=np.float64) - ref
        res.append((10 * np.log10(255 ** 2 / np.mean(d * d)), np.abs(d).max()))
    ok = res[0][0] >= 45 and res[0][1] <= 32
    failed += not ok
    worst_psnr, worst_max = min(worst_psnr, res[0][0]), max(worst_max, res[0][1])
    size = f"{full.shape[1]}x{full.shape[0]}"
    print(f"  {b:38} {size:>11}  {res[0][0]:6.2f} dB {res[0][1]:5.1f} lv  {res[1][0]:6.2f} dB {res[1][1]:5.1f} lv"
          f"  {'' if ok else 'MISSED'}")
print(f"  fast path, worst over the set: {worst_psnr:.2f} dB, largest error {worst_max:.1f} levels"
      f"   target >= 45 dB and <= 32 levels on every photo: {'met' if failed == 0 else f'MISSED on {failed}'}")
PY
cat quality.txt
[[ ${SKIP_TIMING:-} ]] && { echo "(work folder: $work)"; exit 0; }

# ---- one photo --------------------------------------------------------------------------
# Other work on the machine (builds, fuzzers) takes cores from -j 2 first; say so up front.
echo "batch-bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before timing"
median() { "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"; }
hf() {  # name, runs, command...
  local name=$1 n=$2
  shift 2
  hyperfine -N --style none --warmup 2 --runs "$n" --export-json "$name.json" "$@" >&2
  median "$name.json"
}

timed=(photo.jpg photo-heavy.jpg set/retina.jpg set/rocket.jpg set/page-tiled-6000x4000.jpg
       set/gravel-tiled-4032x3024.jpg set/hubble_deep_field-tiled-4000x6000.jpg)
# The scale the command decodes a photo at, by its rule (each output pixel averages at least
# 24 samples of the coarsest colour component, at least 3 each way): where that is finer
# than 1/8, djpeg at the same scale is the decoder's floor for the work the rule asks for.
cat >scale.py <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
i = 2
while i + 4 <= len(data):
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
    if marker in (0xC0, 0xC1, 0xC2):
        h, w, n = int.from_bytes(data[i + 5:i + 7], 'big'), int.from_bytes(data[i + 7:i + 9], 'big'), data[i + 9]
        samp = [(data[i + 11 + 3 * c] >> 4, data[i + 11 + 3 * c] & 15) for c in range(n)]
        break
    i += 2 + length
hmax, vmax = max(s[0] for s in samp), max(s[1] for s in samp)
scale = 0
for s in (1, 2, 3):
    # libjpeg-turbo decodes a subsampled component at a finer DCT scale where that spares
    # upsampling it; a sample then covers fewer of the photo's pixels.
    least, bw, bh = 8 >> s, 0, 0
    for hc, vc in samp:
        size = least
        while size < 8 and (hmax * least) % (hc * size * 2) == 0 and (vmax * least) % (vc * size * 2) == 0:
            size *= 2
        bw, bh = max(bw, 8 * hmax // (hc * size)), max(bh, 8 * vmax // (vc * size))
    if w < 3 * 110 * bw or h < 3 * 140 * bh or w * h < 24 * 110 * 140 * bw * bh:
        break
    scale = s
print(1 << scale)
PY
echo "batch-bench: timing one photo (median of $runs runs each)"
single=()
for p in "${timed[@]}"; do
  b=$(basename "$p" .jpg)
  d=$("$py" scale.py "$p")
  single+=("$b" "$("$py" -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' "$p")"
    "$(hf "$b-cli" "$runs" "$cli $p out/$b-cli.jpg")"
    "$(hf "$b-exact" "$runs" "$cli --exact $p out/$b-exact.jpg")"
    "$(hf "$b-vips" "$runs" "vipsthumbnail $p -s 110x140! -o $work/out/$b-vips.jpg[Q=90]")"
    "$(hf "$b-djpeg" "$runs" "djpeg -dct float -scale 1/8 -outfile /dev/null $p")" "$d")
  if ((d == 8)); then
    single+=("${single[-2]}")
  else
    single+=("$(hf "$b-djpeg-$d" "$runs" "djpeg -dct float -scale 1/$d -outfile /dev/null $p")")
  fi
done

# Minor page faults and peak memory of one photo, as the kernel counts them.
faults() {  # command... -> "minor-faults max-rss-KiB"
  /usr/bin/time -f '%R %M' -o faults.txt "$@" >/dev/null 2>&1
  cat faults.txt
}
read -r f_cli rss_cli <<<"$(faults "$cli" photo.jpg out/faults.jpg)"
read -r f_djpeg rss_djpeg <<<"$(faults djpeg -dct float -scale 1/8 -outfile /dev/null photo.jpg)"

# ---- batch ------------------------------------------------------------------------------
mkdir -p batch
if (($(find batch -name '*.jpg' | wc -l) < batch_count)); then
  echo "batch-bench: generating $batch_count photos of 4000 x 3000"
  # A few distinct photos, copied under many names: the work per photo is what counts.
  for s in 1 2 3 4; do
    [[ -s base$s.jpg ]] || "$convert" -seed $s -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.6 \
      +noise Gaussian -sampling-factor 2x2 -quality 92 base$s.jpg
  done
  for ((i = 0; i < batch_count; i++)); do
    cp "base$((i % 4 + 1)).jpg" "$(printf 'batch/p%04d.jpg' "$i")"
  done
fi
echo "batch-bench: timing the batch of $batch_count (median of $batch_runs runs each)"
t_j1=$(hf j1 "$batch_runs" "$cli -q -j 1 batch -o out/j1")
t_j2=$(hf j2 "$batch_runs" "$cli -q -j 2 batch -o out/j2")
dj="find batch -name '*.jpg' | xargs -n 1 -P"
d_1=$(hf d1 "$batch_runs" "sh -c \"$dj 1 djpeg -dct float -scale 1/8 -outfile /dev/null\"")
d_2=$(hf d2 "$batch_runs" "sh -c \"$dj 2 djpeg -dct float -scale 1/8 -outfile /dev/null\"")
echo "batch-bench: load average $(cut -d' ' -f1-3 /proc/loadavg) after timing"

# Peak memory of the batch form at -j 2: the workers' buffers are reused, so it must not
# grow with the number of photos.
mkdir -p batch500
for ((i = 0; i < 500; i++)); do
  [[ -e batch500/p$i.jpg ]] || ln "base$((i % 4 + 1)).jpg" "batch500/p$i.jpg"
done
mkdir -p batch100
for ((i = 0; i < 100; i++)); do
  [[ -e batch100/p$i.jpg ]] || ln "base$((i % 4 + 1)).jpg" "batch100/p$i.jpg"
done
read -r _ rss_100 <<<"$(faults "$cli" -q -j 2 batch100 -o out/m100)"
read -r _ rss_500 <<<"$(faults "$cli" -q -j 2 batch500 -o out/m500)"

# ---- figures ----------------------------------------------------------------------------
"$py" - "$t_j1" "$t_j2" "$d_1" "$d_2" "$batch_count" "$f_cli" "$f_djpeg" "$rss_cli" "$rss_djpeg" \
  "$rss_100" "$rss_500" "${single[@]}" <<'PY'
import sys
a = sys.argv[1:]
t_j1, t_j2, d_1, d_2 = map(float, a[:4])
n, f_cli, f_djpeg, rss_cli, rss_djpeg, rss_100, rss_500 = map(int, a[4:11])
single = a[11:]
rows = []
def row(label, value, target, ok):
    rows.append(f"  {label:<58} {value:>7}   target {target:<8} {'met' if ok else 'MISSED'}")
print("One photo, whole process, median (ms):")
print(f"  {'photo':36} {'size':>10} {'cli':>7} {'--exact':>8} {'vips':>7} {'djpeg/8':>8}  scale  {'djpeg':>7}")
for i in range(0, len(single), 8):
    name, size = single[i], single[i + 1]
    t_cli, t_exact, t_vips, t_djpeg = map(float, single[i + 2:i + 6])
    d, t_same = int(single[i + 6]), float(single[i + 7])
    print(f"  {name:36} {size:>10} {t_cli*1e3:7.1f} {t_exact*1e3:8.1f} {t_vips*1e3:7.1f} {t_djpeg*1e3:8.1f}"
          f"  1/{d:<3}  {t_same*1e3:7.1f}")
    finer = "" if d == 8 else f" (decoded at 1/{d})"
    row(f"{name}: cli / djpeg -scale 1/8{finer}", f"{t_cli/t_djpeg:.3f}", "<= 1.15", t_cli / t_djpeg <= 1.15)
    if d != 8:
        row(f"{name}: cli / djpeg -scale 1/{d}", f"{t_cli/t_same:.3f}", "<= 1.15", t_cli / t_same <= 1.15)
    row(f"{name}: cli / vipsthumbnail", f"{t_cli/t_vips:.3f}", "<= 0.55", t_cli / t_vips <= 0.55)
print(f"Batch of {n} photos of 4000 x 3000, median:")
print(f"  photoadjust-cli -j 1 {t_j1:7.2f} s ({n/t_j1:5.1f} photos/s)   -j 2 {t_j2:7.2f} s ({n/t_j2:5.1f} photos/s)")
print(f"  djpeg, one process at a time {d_1:7.2f} s   two at a time {d_2:7.2f} s")
sj, sd = t_j1 / t_j2, d_1 / d_2
row("speed-up -j 2 / -j 1 against two djpeg / one", f"{sj:.2f}/{sd:.2f}", "within 2%", sj >= sd * 0.98)
print(f"Page faults (minor) and peak memory of one photo.jpg: cli {f_cli} faults, {rss_cli/1024:.1f} MiB;"
      f" djpeg {f_djpeg} faults, {rss_djpeg/1024:.1f} MiB")
print(f"Peak memory -j 2: 100 photos {rss_100/1024:.1f} MiB, 500 photos {rss_500/1024:.1f} MiB")
row("peak memory 500 photos / 100 photos", f"{rss_500/rss_100:.3f}", "<= 1.05", rss_500 <= rss_100 * 1.05)
print("Targets:")
print("\n".join(rows))
PY
echo "(work folder: $work)"
