#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in a build directory of their own, then fuzzes each for a while.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default: 60 seconds each, every target
#   scripts/fuzz.sh replay [TARGET...]         runs the stored inputs once and stops
#
# The growing corpus stays in the build directory; seeds come from tests/data and
# resources. A crash leaves its input in $build_dir/artifacts/TARGET/: once fixed, copy it
# to fuzz/regressions/AREA/ under a name that says what it broke (zero-width.bmp).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build_dir=${PHOTOADJUST_FUZZ_BUILD_DIR:-build-fuzz}
all_targets=(fuzz_bmp fuzz_jpeg fuzz_picture_record fuzz_orientation fuzz_icc)

mode=run
seconds=60
if [[ ${1:-} == replay ]]; then
  mode=replay
  shift
elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPHOTOADJUST_BUILD_FUZZ=ON -DPHOTOADJUST_SANITIZE=ON \
  -DPHOTOADJUST_BUILD_TESTS=OFF -DPHOTOADJUST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export QT_QPA_PLATFORM=offscreen

# Stored inputs of each target: its regressions first, then the seeds.
inputs_of() {
  case $1 in
    fuzz_bmp) echo fuzz/regressions/bmp tests/data/bmp ;;
    fuzz_jpeg) echo fuzz/regressions/jpeg resources ;;
    fuzz_picture_record) echo fuzz/regressions/picture_record resources ;;
    fuzz_orientation) echo fuzz/regressions/orientation ;;
    fuzz_icc) echo fuzz/regressions/icc /usr/share/color/icc/colord /usr/share/color/icc/ghostscript ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  read -r -a inputs <<<"$(inputs_of "$t")"
  bin=$build_dir/fuzz/$t
  if [[ $mode == replay ]]; then
    echo "== $t: replaying ${inputs[*]}"
    "$bin" -runs=0 "${inputs[@]}" || status=1
    continue
  fi
  corpus=$build_dir/corpus/$t
  artifacts=$build_dir/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  "$bin" "$corpus" "${inputs[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" 2>&1 | tail -n 25 || status=1
done
exit $status
