#!/usr/bin/env bash
# The open dialog driven with real key events under a private Xvfb and openbox: a full path
# typed into the name box and one Enter must open the photo, every time. The photos sit in
# folders beside siblings that share their prefix (w/ beside w1/, 证件照/ beside 证件照2/), where
# Qt's completion list comes up while the path is typed. Each speed runs TRIES tries; every
# other try is the first open dialog of a freshly started program. The tries rotate over the
# photos, a .bmp typed while the JPG entry is selected among them. Whether Qt's dialog loses an
# Enter depends on when its file system model's background scan delivers a folder, so here
# it fails only now and then; the window test EnterOpensTheTypedNameWhateverTheListHasSelected
# makes the same state by hand. Also checks where the dialog appears: its outer frame centred
# across the screen, its top at a third of the free height.
# Usage: open_dialog.sh PHOTOADJUST_BINARY [TRIES] [DELAYS_MS...]   (default: 20 tries, 20 and 90 ms)
set -uo pipefail

bin=$(realpath "${1:?usage: open_dialog.sh PHOTOADJUST_BINARY [TRIES] [DELAYS_MS...]}")
tries=${2:-20}
shift $(($# < 2 ? $# : 2))
delays=("$@")
((${#delays[@]})) || delays=(20 90)
title=照片调整
for tool in Xvfb xdotool xprop xwininfo xmodmap openbox convert import; do
  command -v "$tool" >/dev/null || { echo "open_dialog: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
app_pid=
cleanup() {
  for p in "${pids[@]}" $app_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.05; done
}

# The photos, each one flat colour so that the window shows which one it opened.
photos=$work/photos
mkdir -p "$photos/w" "$photos/w1" "$photos/证件照" "$photos/证件照2"
convert -size 160x200 xc:'#d02020' -quality 95 "$photos/w/small.jpg"
convert -size 160x200 xc:'#2030d0' -quality 95 "$photos/w1/big.jpg"
convert -size 160x200 xc:'#20b040' -quality 95 "$photos/证件照/照片.jpg"
convert -size 160x200 xc:'#e0d020' -quality 95 "$photos/证件照2/另一张.jpg"
convert -size 160x200 xc:'#d020d0' "BMP3:$photos/w/scan.bmp"
# Each photo is in the sibling of the folder the one before it was in, so the dialog comes up
# in a folder that shares its name's prefix with the folder typed.
targets=("$photos/w1/big.jpg:#2030d0" "$photos/w/small.jpg:#d02020" "$photos/证件照2/另一张.jpg:#e0d020"
         "$photos/证件照/照片.jpg:#20b040" "$photos/w/scan.bmp:#d020d0")

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || { echo "open_dialog: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
# A private home: no file dialog history or settings from earlier runs.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# xdotool types a character missing from the keyboard map by binding it to a spare key for
# that one key press; at typing speed the program may read the key before it has seen the new
# binding, and gets another character. Every character of the names gets a key of its own
# before the program starts instead.
bind_characters() {
  local free chars ch i=0 rules=()
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 {print $2}')
  mapfile -t chars < <(printf '%s' "$@" | grep -o '[^ -~]' | sort -u)
  for ch in "${chars[@]}"; do
    ((i < ${#free[@]})) || { echo "open_dialog: no spare keys left for $ch" >&2; exit 1; }
    rules+=(-e "keycode ${free[i]} = $(printf 'U%04X' "'$ch")")
    i=$((i + 1))
  done
  ((${#rules[@]})) && xmodmap "${rules[@]}"
}
bind_characters "${targets[@]}"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 10 wm_running || { echo "open_dialog: openbox did not start" >&2; exit 1; }

main=
main_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1; }
has_main_window() { [[ -n $(main_window) ]]; }
start_program() {
  [[ -n $app_pid ]] && { kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; }
  (cd "$photos" && exec "$bin") >>"$work/photoadjust.log" 2>&1 &
  app_pid=$!
  wait_for 20 has_main_window || { echo "open_dialog: no main window" >&2; cat "$work/photoadjust.log" >&2; exit 1; }
  main=$(main_window)
  xdotool windowfocus --sync "$main"
}
# The open dialog: the window that has the focus once Alt+O was pressed.
dialog=
find_dialog() {
  local w
  w=$(xdotool getactivewindow 2>/dev/null) || return 1
  [[ -n $w && $w != "$main" ]] || return 1
  dialog=$w
}
dialog_gone() { ! xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable; }
# The colour in the middle of the before-pane, as #rrggbb.
pane_colour() {
  import -window "$main" -crop 1x1+70+100 +repage -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n1
}
pane_shows() {  # pane_shows #rrggbb: each channel within 40
  local got i
  got=$(pane_colour)
  [[ -n $got ]] || return 1
  for i in 1 3 5; do
    local x=$((16#${got:i:2})) y=$((16#${1:i:2}))
    (( (x > y ? x - y : y - x) <= 40 )) || return 1
  done
}

# The outer frame of a window: its client area on the root less the frame the window
# manager reports.
frame_geometry() {
  local info x y w h extents
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  w=$(awk '/Width:/ {print $NF}' <<<"$info")
  h=$(awk '/Height:/ {print $NF}' <<<"$info")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | grep -o '[0-9]\+, [0-9]\+, [0-9]\+, [0-9]\+' | tr -d ,)
  read -r left right top bottom <<<"$extents"
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

failed=0 placement_checked=0
for delay in "${delays[@]}"; do
  ok=0
  for ((i = 0; i < tries; i++)); do
    ((i % 2 == 0)) && start_program
    target=${targets[i % ${#targets[@]}]}
    file=${target%:*} colour=${target##*:}
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers alt+o
    if ! wait_for 10 find_dialog; then
      echo "  try $i ($delay ms): no open dialog"; failed=$((failed + 1)); continue
    fi
    if ((!placement_checked)); then
      sleep 0.3
      read -r fx fy fw fh <<<"$(frame_geometry "$dialog")"
      want_x=$(((1280 - fw) / 2)) want_y=$(((1024 - fh) / 3))
      if ((fx == want_x && fy == want_y)); then
        echo "PASS dialog frame at $fx,$fy (${fw}x$fh)"
      else
        echo "FAIL dialog frame at $fx,$fy (${fw}x$fh), the rule puts it at $want_x,$want_y"
        failed=$((failed + 1))
      fi
      placement_checked=1
    fi
    # Typing starts the moment the dialog is up, as a user's hands already on the keys do.
    # Enter follows the last character as the next key would.
    xdotool type --delay "$delay" "$file"
    xdotool key Return
    if wait_for 5 dialog_gone; then
      if wait_for 3 pane_shows "$colour"; then
        ok=$((ok + 1))
      else
        echo "  try $i ($delay ms): the dialog closed, but the pane shows $(pane_colour) instead of $colour ($file)"
      fi
    else
      echo "  try $i ($delay ms): one Enter did not open $file"
      xdotool key Escape
      wait_for 5 dialog_gone || { xdotool key Escape; wait_for 5 dialog_gone; }
    fi
  done
  echo "$( ((ok == tries)) && echo PASS || echo FAIL ) $delay ms per key: $ok of $tries opened with one Enter"
  ((ok == tries)) || failed=$((failed + 1))
done
((failed == 0))
