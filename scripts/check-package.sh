#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: lintian finds no error, the
# files a desktop needs are inside, and the command unpacked from it (dpkg-deb -x into a scratch
# folder) turns a photo into the same ID photo as the command in the build tree.
# Usage: scripts/check-package.sh [BUILD_DIR]   (a configured build; default: build)
# Needs dpkg-dev, lintian and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
log() { echo "check-package: $*" >&2; }
die() { log "$*"; exit 1; }

[[ -f $build/CPackConfig.cmake ]] || die "no configured build at $build"
rm -f "$build"/photoadjust_*.deb
cmake --build "$build" --target package >/dev/null
debs=("$build"/photoadjust_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "expected one photoadjust_*.deb in $build, found: ${debs[*]}"
deb=${debs[0]}
log "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Errors fail the check; warnings and notes are shown.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  die "lintian reports errors on $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/photoadjust usr/bin/photoadjust-cli \
         usr/share/applications/photoadjust.desktop \
         usr/share/metainfo/io.github.photoadjust.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/photoadjust.png \
         usr/share/man/man1/photoadjust.1.gz usr/share/man/man1/photoadjust-cli.1.gz \
         usr/share/doc/photoadjust/copyright; do
  [[ -f $work/root/$f ]] || die "the package lacks /$f"
done
dpkg-deb -f "$deb" Depends | grep -qw fonts-arphic-uming ||
  die "the package does not depend on fonts-arphic-uming"

# A photograph: ImageMagick's built-in rose, enlarged so that the stretch has to shrink it.
convert rose: -resize 400% -quality 92 "$work/photo.jpg"
cli=$work/root/usr/bin/photoadjust-cli
"$cli" "$work/photo.jpg" "$work/id-packaged.jpg" || die "the packaged photoadjust-cli failed"
[[ $(identify -format '%m %wx%h' "$work/id-packaged.jpg") == 'JPEG 110x140' ]] ||
  die "the packaged photoadjust-cli wrote $(identify -format '%m %wx%h' "$work/id-packaged.jpg"), not a 110x140 JPEG"
"$build/cli/photoadjust-cli" "$work/photo.jpg" "$work/id-built.jpg"
cmp -s "$work/id-packaged.jpg" "$work/id-built.jpg" ||
  die "the packaged and the built photoadjust-cli give different files"
log "the unpacked photoadjust-cli made a 110x140 JPEG, byte-identical to the built one's"
# The rose has no face: a centred crop and a note, but only once the face module was found
# and loaded where the package puts it.
"$cli" --fit face "$work/photo.jpg" "$work/id-face.jpg" 2>"$work/face.log" ||
  die "the packaged photoadjust-cli cannot search for faces: $(cat "$work/face.log")"
log "the unpacked photoadjust-cli loaded its face module"
