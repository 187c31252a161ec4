#!/usr/bin/env bash
# Installs every Debian package that building, running and testing photoadjust needs.
# Idempotent and quiet when everything is already there. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools libqt6svg6 qt6-translations-l10n
  libgl-dev libxcb1-dev libjpeg62-turbo-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs xvfb xauth x11-utils xdotool imagemagick desktop-file-utils openbox
  # sanitizer and fuzz pass
  clang libclang-rt-14-dev
  # the Song-style CJK face the forms are designed for, and fontconfig to alias it
  fonts-arphic-uming fontconfig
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

# "宋体" is the face the forms name; let fontconfig resolve it to the installed Song-style face.
conf=/etc/fonts/conf.d/65-photoadjust-songti.conf
if [[ ! -f $conf && $(id -u) -eq 0 ]]; then
  cat >"$conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>宋体</family>
    <prefer><family>AR PL UMing CN</family></prefer>
  </alias>
  <alias binding="same">
    <family>SimSun</family>
    <prefer><family>AR PL UMing CN</family></prefer>
  </alias>
</fontconfig>
XML
  fc-cache -f >/dev/null 2>&1 || true
fi
