#!/usr/bin/env bash
# Installs every Debian package that building, running and testing photoadjust needs.
# Idempotent and quiet when everything is already there. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools libqt6svg6 qt6-translations-l10n
  libgl-dev libxcb1-dev libjpeg62-turbo-dev liblcms2-dev
  # the face module of photoadjust-cli (--fit face) and the cascades it loads
  libopencv-objdetect-dev opencv-data
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs liblcms2-utils colord-data libgs-common xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick desktop-file-utils openbox
  # a real portrait (astronaut.png) for the face-framing tests
  python3-skimage
  # sanitizer and fuzz pass
  clang libclang-rt-14-dev
  # formatting check
  clang-format
  # the Song-style CJK face the forms are designed for (the program maps 宋体 and SimSun to it)
  fonts-arphic-uming fontconfig
  # the Debian package: CPack's DEB generator computes dependencies with dpkg-shlibdeps, the
  # manual page is made from --help, and the package, its desktop entry and metainfo are checked
  dpkg-dev file help2man lintian appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
