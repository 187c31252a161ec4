#!/usr/bin/env bash
# Speed of photoadjust-cli side by side with vipsthumbnail and djpeg on the same generated
# photos, the -j scaling of the batch form, and the quality of the DCT-scaled fast path.
# Prints the figures and ratios of one run. Run as root on Debian 12 (installs its peers).
#
#   bench/batch-bench.sh [path/to/photoadjust-cli] [work folder]
#
# Environment: BATCH_COUNT (200), RUNS (10 for single photos, 3 for batches).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${1:-$here/build-cli/cli/photoadjust-cli}")
work=${2:-$(mktemp -d /tmp/photoadjust-bench.XXXXXX)}
batch_count=${BATCH_COUNT:-200}
runs=${RUNS:-10}
[[ -x $cli ]] || { echo "batch-bench: no photoadjust-cli at $cli (build it first)" >&2; exit 2; }
mkdir -p "$work"
cd "$work"

# ---- peers ------------------------------------------------------------------------------
need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
[[ -x /usr/bin/convert-im6.q16 ]] || need+=(imagemagick)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v hyperfine >/dev/null || need+=(hyperfine)
# Debian's own python3, whatever else is first on PATH, so that its numpy and PIL are found.
py=/usr/bin/python3
"$py" -c 'import numpy, PIL' 2>/dev/null || need+=(python3-numpy python3-pil)
if ((${#need[@]})); then
  echo "batch-bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
convert=/usr/bin/convert-im6.q16

# ---- photos -----------------------------------------------------------------------------
# Fractal plasma gives detail at every scale; the grain makes it cost what a real camera
# photo costs to decode (a flat pattern would decode far faster than any real photo).
# Two grains of one scene: photo.jpg just over 5 MB, like a typical 24-megapixel camera
# file, and photo-heavy.jpg near 12 MB, where the entropy decoding weighs most.
if [[ ! -s photo.jpg || ! -s photo-heavy.jpg ]]; then
  echo "batch-bench: generating photo.jpg and photo-heavy.jpg (6000 x 4000)"
  "$convert" -seed 7 -size 6000x4000 plasma:fractal -blur 0x2 scene.miff
  "$convert" -seed 8 scene.miff -attenuate 0.28 +noise Gaussian -sampling-factor 2x2 -quality 92 photo.jpg
  "$convert" -seed 9 scene.miff -attenuate 0.6 +noise Gaussian -sampling-factor 2x2 -quality 95 photo-heavy.jpg
  rm -f scene.miff
fi
photos=(photo.jpg photo-heavy.jpg)
for p in "${photos[@]}"; do
  size=$(stat -c %s "$p")
  echo "$p: 6000 x 4000, $((size / 1024)) KiB"
  ((size >= 5 * 1024 * 1024)) || echo "batch-bench: warning: $p is under 5 MB" >&2
done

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

# ---- timing -----------------------------------------------------------------------------
# Other work on the machine (builds, fuzzers) takes cores from -j 2 first; say so up front.
echo "batch-bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before timing"
mean() { "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"; }
# Cores kept busy on average (user + system time over wall time): near 2 for -j 2 means the
# workers never wait on each other, whatever else the machine is doing.
cores_used() {
  "$py" -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.2f" % ((r["user"] + r["system"]) / r["mean"]))' "$1"
}

hf() {  # name, runs, command...
  local name=$1 n=$2
  shift 2
  hyperfine -N --style none --warmup 2 --runs "$n" --export-json "$name.json" "$@" >&2
  mean "$name.json"
}

echo "batch-bench: timing one photo ($runs runs each)"
single=()
for p in "${photos[@]}"; do
  b=${p%.jpg}
  single+=("$p"
    "$(hf "$b-cli" "$runs" "$cli $p $b-cli.jpg")"
    "$(hf "$b-exact" "$runs" "$cli --exact $p $b-exact.jpg")"
    "$(hf "$b-vips" "$runs" "vipsthumbnail $p -s 110x140! -o $b-vips.jpg[Q=90]")"
    "$(hf "$b-djpeg" "$runs" "djpeg -dct float -scale 1/8 -outfile /dev/null $p")")
done

batch_runs=${BATCH_RUNS:-3}
echo "batch-bench: timing the batch of $batch_count ($batch_runs runs each)"
t_j1=$(hf j1 "$batch_runs" "$cli -q -j 1 batch -o out-j1")
t_j2=$(hf j2 "$batch_runs" "$cli -q -j 2 batch -o out-j2")
echo "batch-bench: load average $(cut -d' ' -f1-3 /proc/loadavg) after timing;" \
  "cores kept busy: -j 1 $(cores_used j1.json), -j 2 $(cores_used j2.json)"

# ---- quality ----------------------------------------------------------------------------
# The reference is the exact area average of the full decode (same float transform as the
# command's decoder), with fractional overlaps at the block edges.
quality=()
for p in "${photos[@]}"; do
  b=${p%.jpg}
  djpeg -dct float -outfile full.ppm "$p"
  quality+=($("$py" - "$b-cli.jpg" "$b-exact.jpg" <<'PY'
import sys
import numpy as np
from PIL import Image

def weights(n_src, n_dst):
    w = np.zeros((n_dst, n_src))
    step = n_src / n_dst
    for i in range(n_dst):
        a, b = i * step, (i + 1) * step
        for j in range(int(np.floor(a)), min(int(np.ceil(b)), n_src)):
            w[i, j] = min(b, j + 1) - max(a, j)
        w[i] /= w[i].sum()
    return w

full = np.asarray(Image.open("full.ppm").convert("RGB"), dtype=np.float64)
wy, wx = weights(full.shape[0], 140), weights(full.shape[1], 110)
ref = np.stack([wy @ full[:, :, c] @ wx.T for c in range(3)], axis=2)

def psnr(name):
    out = np.asarray(Image.open(name).convert("RGB"), dtype=np.float64)
    mse = np.mean((out - ref) ** 2)
    return 10 * np.log10(255 ** 2 / mse)

print(f"{psnr(sys.argv[1]):.3f} {psnr(sys.argv[2]):.3f}")
PY
))
  rm -f full.ppm
done

# ---- figures ----------------------------------------------------------------------------
"$py" - "$t_j1" "$t_j2" "$batch_count" "${single[@]}" -- "${quality[@]}" <<'PY'
import sys
args = sys.argv[1:]
t_j1, t_j2, n = float(args[0]), float(args[1]), int(args[2])
sep = args.index("--")
single = args[3:sep]
quality = list(map(float, args[sep + 1:]))
photos = [(single[i], *map(float, single[i + 1:i + 5])) for i in range(0, len(single), 5)]
rows = []
def row(label, value, target, ok):
    rows.append(f"  {label:<50} {value:>7}   target {target:<7} {'met' if ok else 'MISSED'}")
for k, (name, t_cli, t_exact, t_vips, t_djpeg) in enumerate(photos):
    q_fast, q_exact = quality[2 * k], quality[2 * k + 1]
    print(f"One 6000 x 4000 photo, {name}, whole command (mean):")
    print(f"  photoadjust-cli (fast path)  {t_cli*1000:8.1f} ms")
    print(f"  photoadjust-cli --exact      {t_exact*1000:8.1f} ms")
    print(f"  vipsthumbnail -s 110x140!    {t_vips*1000:8.1f} ms")
    print(f"  djpeg -dct float -scale 1/8  {t_djpeg*1000:8.1f} ms")
    print(f"  PSNR against the exact area average of the full decode: fast path {q_fast:.2f} dB, --exact {q_exact:.2f} dB")
    row(f"{name}: photoadjust-cli / vipsthumbnail", f"{t_cli/t_vips:.3f}", "<= 0.6", t_cli / t_vips <= 0.6)
    row(f"{name}: photoadjust-cli / djpeg -scale 1/8", f"{t_cli/t_djpeg:.3f}", "<= 1.3", t_cli / t_djpeg <= 1.3)
    row(f"{name}: PSNR |--exact - fast path| (dB)", f"{abs(q_exact-q_fast):.3f}", "<= 0.1", abs(q_exact - q_fast) <= 0.1)
print(f"Batch of {n} photos of 4000 x 3000:")
print(f"  -j 1  {t_j1:7.2f} s  {n/t_j1:6.1f} photos/s")
print(f"  -j 2  {t_j2:7.2f} s  {n/t_j2:6.1f} photos/s")
row("photos/s -j 2 / -j 1", f"{t_j1/t_j2:.3f}", ">= 1.8", t_j1 / t_j2 >= 1.8)
print("Ratios:")
print("\n".join(rows))
PY
echo "(work folder: $work)"
