#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window under a private Xvfb with a photo opened and
# adjusted, driven from the keyboard like a user would (the file dialog is Qt's own widget, so
# xdotool can type the path into it).
# Usage: scripts/screenshot.sh [PHOTOADJUST_BINARY] [OUTPUT_PNG]
# Needs Xvfb, openbox, xdotool, x11-utils and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/app/photoadjust}
out=${2:-$root/docs/screenshot.png}
[[ -x $bin ]] || { echo "screenshot: no program at $bin (build the photoadjust target first)" >&2; exit 1; }
title=照片调整

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "screenshot: $*" >&2; }
die() { log "$*"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.2; done
}

# The sample: a real photograph, the astronaut portrait that scikit-image ships in Debian's
# python3-skimage (only its data file is taken from the package, nothing is installed), as a
# 512 x 512 JPEG: larger than the pane, so the before-pane shows a clipped corner and the
# after-pane the whole photo squeezed. Without the package at hand, ImageMagick's rose.
photo=$work/photo.jpg
if (cd "$work" && apt-get download -qq python3-skimage >/dev/null 2>&1) &&
   dpkg-deb --fsys-tarfile "$work"/python3-skimage_*.deb |
     tar -x -O --wildcards '*/skimage/data/astronaut.png' >"$work/astronaut.png" 2>/dev/null &&
   [[ -s $work/astronaut.png ]]; then
  convert "$work/astronaut.png" -quality 92 "$photo"
else
  convert rose: -filter Lanczos -resize 'x420' -gravity center -crop 330x420+0+0 +repage \
    -quality 92 "$photo"
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || die "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
unset WAYLAND_DISPLAY
# A window manager gives the window its caption bar with title and icon, as a user sees it.
# Openbox would draw its minimise and maximise buttons whatever the window asks for; the
# caption here shows what the program asks for: the icon, the title and the close box.
cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
openbox --sm-disable --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_running || die "openbox did not start"

"$bin" >"$work/photoadjust.log" 2>&1 &
pids+=($!)
main_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1; }
has_main_window() { [[ -n $(main_window) ]]; }
wait_for 20 has_main_window || die "no main window (log: $(cat "$work/photoadjust.log"))"
main=$(main_window)
# Keep the pointer off the panes, whose tooltips would otherwise cover the photo.
xdotool mousemove 0 0
xdotool windowfocus --sync "$main"
sleep 0.5

# The first visible window that is not the main window: the file dialog.
other_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    [[ $w != "$main" ]] && { echo "$w"; return 0; }
  done
  return 1
}

# 打开(&O): the focus starts on it; Alt+O reaches it from anywhere.
xdotool key --clearmodifiers alt+o
wait_for 10 other_window >/dev/null || die "the open dialog did not appear"
dialog=$(other_window)
xdotool windowfocus --sync "$dialog"
sleep 0.5
# The file-name box has the focus; a full path there and one Enter open the file directly.
xdotool type --delay 15 "$photo"
xdotool key Return
wait_for 5 bash -c "! xwininfo -id $dialog 2>/dev/null | grep -q IsViewable" || die "the open dialog did not close"
xdotool windowfocus --sync "$main"
sleep 0.5

# 调整-->: no mnemonic; two Tabs from 打开(&O) (which has the focus again) reach it, Space clicks.
xdotool key Tab Tab space
sleep 1
if other_window >/dev/null; then
  die "a dialog came up instead of the adjusted photo: $(xdotool getwindowname "$(other_window)")"
fi

mkdir -p "$(dirname "$out")"
import -frame -window "$main" "$out"
log "wrote $out ($(identify -format '%wx%h' "$out"))"
