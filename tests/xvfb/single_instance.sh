#!/usr/bin/env bash
# Single-instance guard under a private Xvfb. A start beside a running copy hands its photo (or
# nothing) to that copy through the local socket: the running window opens the photo, comes to
# the front unless it is minimised, and the start exits 0 without a window of its own; a socket
# left behind by a crashed copy does not stop a new start. A start beside another program's
# window titled 照片调整 (shown or hidden) brings that window forward, hands nothing over, and
# exits 0. Every case runs twice: on the bare server, where the program focuses the window
# itself, and under openbox, where it asks the window manager through _NET_ACTIVE_WINDOW and
# finds a foreign window in _NET_CLIENT_LIST.
# Usage: single_instance.sh PHOTOADJUST_BINARY
set -uo pipefail

bin=$(realpath "${1:?usage: single_instance.sh PHOTOADJUST_BINARY}")
title=照片调整
for tool in Xvfb xdotool xprop xwininfo xmessage openbox convert import; do
  command -v "$tool" >/dev/null || { echo "single_instance: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# -displayfd lets the server pick a free display number itself, so parallel runs never collide;
# -noreset keeps it up between cases: it otherwise resets when its last client leaves, and
# refuses the next case's first connection while it does.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "single_instance: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
unset WAYLAND_DISPLAY

# Photos in flat colours, so that the window shows which one it opened; one with a Chinese
# name, handed over by a name relative to the folder the new start runs in.
mkdir -p "$work/证件照"
convert -size 160x200 xc:'#d02020' -quality 95 "$work/证件照/张三.jpg"
convert -size 160x200 xc:'#2030d0' -quality 95 "$work/blue.jpg"
socket=$work/photoadjust-$(id -u)-${DISPLAY#:}.socket

passed=0 failed=0
fail() { echo "  FAIL: $*"; case_ok=0; }

# Windows titled exactly $title, by their UTF-8 name as the program and xprop -set write it.
titled_windows() { xdotool search --name "^$title\$" 2>/dev/null | sort; }

wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}
has_titled_window() { [[ -n $(titled_windows) ]]; }
no_titled_window() { [[ -z $(titled_windows) ]]; }
is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# A window of another program (no Qt) titled $1, the title as UTF8_STRING in both name
# properties. Sets fw (its id) and fw_pid.
foreign_window() {
  local tag=foreign-$RANDOM
  xmessage -title "$tag" "a window of another program" >"$work/xmessage.log" 2>&1 &
  fw_pid=$!
  pids+=("$fw_pid")
  wait_for 10 xdotool search --name "^$tag\$" >/dev/null || {
    echo "    xmessage: $(cat "$work/xmessage.log"); running: $(kill -0 "$fw_pid" 2>&1 && echo yes)"
    xwininfo -root -tree | grep -i -E 'foreign|xmessage' | sed 's/^/    /'
    return 1
  }
  fw=$(xdotool search --name "^$tag\$" | head -n1)
  xprop -id "$fw" -f _NET_WM_NAME 8u -set _NET_WM_NAME "$1"
  xprop -id "$fw" -f WM_NAME 8u -set WM_NAME "$1"
}

# Runs a second start (arguments: the photo, if any, from the folder 证件照); it must end by
# itself, with exit code 0.
start_again() {
  (cd "$work/证件照" && timeout 15 "$bin" "$@") >"$work/second.log" 2>&1
  local rc=$?
  ((rc == 0)) || { fail "second start exited with $rc"; sed 's/^/    /' "$work/second.log"; }
}

# Starts a first copy (arguments as for start_again); sets first (its process) and own (its window).
start_first() {
  (cd "$work/证件照" && exec "$bin" "$@") >"$work/first.log" 2>&1 &
  first=$!
  pids+=("$first")
  wait_for 20 has_titled_window || { fail "the first copy showed no window titled $title"; return 1; }
  own=$(titled_windows)
}
stop_first() {
  kill "$first" 2>/dev/null; wait "$first" 2>/dev/null
  wait_for 10 no_titled_window
}

# The colour in the middle of a window's before-pane, as #rrggbb.
pane_colour() {
  import -window "$1" -crop 1x1+70+100 +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1
}
pane_shows() {  # pane_shows WINDOW #rrggbb: each channel within 40
  local got i
  got=$(pane_colour "$1")
  [[ -n $got ]] || return 1
  for i in 1 3 5; do
    local x=$((16#${got:i:2})) y=$((16#${2:i:2}))
    (( (x > y ? x - y : y - x) <= 40 )) || return 1
  done
}
is_minimised() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }

run_case() {
  local name=$1; shift
  case_ok=1
  "$@"
  if ((case_ok)); then echo "PASS $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}

case_running_copy() {
  "$bin" >"$work/first.log" 2>&1 &
  local first=$!
  pids+=("$first")
  wait_for 20 has_titled_window || { fail "the first copy showed no window titled $title"; return; }
  local own; own=$(titled_windows)
  # Put the focus elsewhere, so that the hand-over has something to do.
  foreign_window other || { fail "no helper window"; return; }
  local other_pid=$fw_pid
  xdotool windowfocus --sync "$fw"
  start_again
  [[ $(titled_windows) == "$own" ]] || fail "windows titled $title: $(titled_windows | xargs) (expected $own only)"
  is_viewable "$own" || fail "the first copy's window is not shown"
  wait_for 5 test "$(xdotool getwindowfocus)" = "$own" || fail "the first copy's window did not get the focus"
  kill -0 "$first" 2>/dev/null || fail "the first copy has ended"
  kill "$first" "$other_pid" 2>/dev/null; wait "$first" "$other_pid" 2>/dev/null
  wait_for 10 no_titled_window
}

case_foreign_window() {  # $1: shown | hidden
  foreign_window "$title" || { fail "no foreign window"; return; }
  [[ $1 == hidden ]] && xdotool windowunmap --sync "$fw"
  start_again
  [[ $(titled_windows) == "$fw" ]] || fail "windows titled $title: $(titled_windows | xargs) (expected $fw only)"
  is_viewable "$fw" || fail "the foreign window is not shown"
  kill "$fw_pid" 2>/dev/null; wait "$fw_pid" 2>/dev/null
}

case_photo_at_start() {
  start_first 张三.jpg || return
  wait_for 5 pane_shows "$own" '#d02020' || fail "the window shows $(pane_colour "$own"), not the photo named at start"
  stop_first
}

case_photo_handed_over() {
  start_first || return
  foreign_window other || { fail "no helper window"; return; }
  local other_pid=$fw_pid
  xdotool windowfocus --sync "$fw"
  start_again 张三.jpg
  [[ $(titled_windows) == "$own" ]] || fail "windows titled $title: $(titled_windows | xargs) (expected $own only)"
  wait_for 5 pane_shows "$own" '#d02020' || fail "the running window shows $(pane_colour "$own"), not the photo handed over"
  wait_for 5 test "$(xdotool getwindowfocus)" = "$own" || fail "the running window did not get the focus"
  kill -0 "$first" 2>/dev/null || fail "the first copy has ended"
  kill "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null
  stop_first
}

case_stale_socket() {
  start_first || return
  kill -KILL "$first"; wait "$first" 2>/dev/null
  wait_for 10 no_titled_window
  [[ -S $socket ]] || fail "the crashed copy left no socket at $socket (is the socket named per user and display?)"
  start_first ../blue.jpg || return
  wait_for 5 pane_shows "$own" '#2030d0' || fail "the new copy shows $(pane_colour "$own"), not its photo"
  start_again 张三.jpg
  wait_for 5 pane_shows "$own" '#d02020' || fail "the new copy did not take the next hand-over"
  stop_first
}

case_minimised_stays() {
  start_first ../blue.jpg || return
  xdotool windowminimize --sync "$own"
  start_again 张三.jpg
  sleep 0.5
  is_minimised "$own" || fail "the running window is no longer minimised"
  xdotool windowactivate --sync "$own"
  wait_for 5 pane_shows "$own" '#d02020' || fail "the minimised window did not open the photo handed over"
  stop_first
}

case_foreign_window_gets_no_photo() {
  foreign_window "$title" || { fail "no foreign window"; return; }
  start_again 张三.jpg
  [[ $(titled_windows) == "$fw" ]] || fail "windows titled $title: $(titled_windows | xargs) (expected $fw only)"
  kill "$fw_pid" 2>/dev/null; wait "$fw_pid" 2>/dev/null
}

case_foreign_minimised_stays() {
  foreign_window "$title" || { fail "no foreign window"; return; }
  xdotool windowminimize --sync "$fw"
  start_again
  sleep 0.5
  is_minimised "$fw" || fail "the foreign window is no longer minimised"
  kill "$fw_pid" 2>/dev/null; wait "$fw_pid" 2>/dev/null
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

for setting in "no window manager" "openbox"; do
  if [[ $setting == openbox ]]; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 10 wm_running || { echo "single_instance: openbox did not start" >&2; failed=$((failed + 1)); break; }
  fi
  run_case "second start hands over to the running copy ($setting)" case_running_copy
  run_case "a photo named at start opens ($setting)" case_photo_at_start
  run_case "second start hands its photo to the running copy ($setting)" case_photo_handed_over
  run_case "a crashed copy's socket does not block a new start ($setting)" case_stale_socket
  run_case "start beside a foreign window titled $title ($setting)" case_foreign_window shown
  run_case "start beside a hidden foreign window shows it ($setting)" case_foreign_window hidden
  run_case "a foreign window is handed no photo ($setting)" case_foreign_window_gets_no_photo
  if [[ $setting == openbox ]]; then
    run_case "a minimised running copy stays minimised and opens the photo" case_minimised_stays
    run_case "a minimised foreign window stays minimised" case_foreign_minimised_stays
  fi
done

echo "single_instance: $passed passed, $failed failed"
((failed == 0))
