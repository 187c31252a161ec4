#!/usr/bin/env bash
# Single-instance guard under a private Xvfb: a start beside a window titled 照片调整 (the
# program's own, a foreign one, a hidden foreign one) hands over to that window and exits 0
# without a window of its own. Every case runs twice: on the bare server, where the guard
# focuses the window itself, and under openbox, where it asks the window manager through
# _NET_ACTIVE_WINDOW and finds the window in _NET_CLIENT_LIST.
# Usage: single_instance.sh PHOTOADJUST_BINARY
set -uo pipefail

bin=${1:?usage: single_instance.sh PHOTOADJUST_BINARY}
title=照片调整
for tool in Xvfb xdotool xprop xwininfo xmessage openbox; do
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

# Runs a second start; it must end by itself, with exit code 0.
start_again() {
  timeout 15 "$bin" >"$work/second.log" 2>&1
  local rc=$?
  ((rc == 0)) || { fail "second start exited with $rc"; sed 's/^/    /' "$work/second.log"; }
}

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
  [[ $(xdotool getwindowfocus) == "$own" ]] || fail "the first copy's window did not get the focus"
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

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

for setting in "no window manager" "openbox"; do
  if [[ $setting == openbox ]]; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_for 10 wm_running || { echo "single_instance: openbox did not start" >&2; failed=$((failed + 1)); break; }
  fi
  run_case "second start hands over to the running copy ($setting)" case_running_copy
  run_case "start beside a foreign window titled $title ($setting)" case_foreign_window shown
  run_case "start beside a hidden foreign window shows it ($setting)" case_foreign_window hidden
done

echo "single_instance: $passed passed, $failed failed"
((failed == 0))
