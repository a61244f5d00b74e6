#!/usr/bin/env bash
# The live run of the real program, end to end, on an X server of its own: each scenario starts
# `quorvel` with a fresh per-user folder, drives it with xdotool like an operator and reads the
# screen back with ImageMagick's `import`. Screenshots and logs stay in the output folder.
#
# Usage: tools/e2e/live_run.sh [-b OUT_DIR] [-d DISPLAY_NUMBER] [-o RESULT_DIR] [SCENARIO ...]
#   OUT_DIR        the build's output folder with `quorvel` (default build/dev/out)
#   DISPLAY_NUMBER the Xvfb display to start (default 97)
#   RESULT_DIR     where screenshots and logs go (default a new folder under /tmp)
#   SCENARIO       current timeofday interval autogolive autocancel autonotice restart (default: all, in
#                  that order)
# Needs Xvfb, xdotool, x11-utils, ImageMagick, ffmpeg and python3 (scripts/setup.sh installs them).
# Exit status 0 when every check passed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out_dir="$repo/build/dev/out"
display_number=97
result_dir=""
while getopts "b:d:o:" opt; do
  case $opt in
    b) out_dir=$(cd "$OPTARG" && pwd) ;;
    d) display_number=$OPTARG ;;
    o) result_dir=$OPTARG ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(current timeofday interval autogolive autocancel autonotice restart)
[ -z "$result_dir" ] && result_dir=$(mktemp -d /tmp/quorvel-e2e.XXXXXX)
mkdir -p "$result_dir"
program="$out_dir/quorvel"
[ -x "$program" ] || { echo "no program at $program (build the quorvel and app targets)"; exit 2; }

export DISPLAY=":$display_number"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$result_dir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
xvfb_pid=""
program_pid=""

# shellcheck source=tools/e2e/common.sh
source "$(dirname "$0")/common.sh"

cleanup() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# ---- Screen ----

# mean_colour FILE [GEOMETRY]: "r g b" (0-255) of the region (default the whole picture)
mean_colour() {
  local crop=()
  [ $# -gt 1 ] && crop=(-crop "$2" +repage)
  convert "$1" "${crop[@]}" -resize '1x1!' -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]' info:
}

# spread FILE: the standard deviation of the picture's grey levels (0-255): a flat colour is near 0
spread() { convert "$1" -colorspace Gray -format '%[fx:int(255*standard_deviation+0.5)]' info:; }

is_colour() {  # is_colour FILE R G B [TOLERANCE]: the whole screen's mean is that colour
  local c r g b tol=${5:-24}
  c=$(mean_colour "$1")
  read -r r g b <<<"$c"
  local dr=$((r - $2)) dg=$((g - $3)) db=$((b - $4))
  [ ${dr#-} -le "$tol" ] && [ ${dg#-} -le "$tol" ] && [ ${db#-} -le "$tol" ] && [ "$(spread "$1")" -le 12 ]
}
is_colour_at() {  # is_colour_at FILE X Y R G B: a 40 x 40 square around (X, Y) is that colour
  convert "$1" -crop "40x40+$(($2 - 20))+$(($3 - 20))" +repage "$1.crop.png" && is_colour "$1.crop.png" "$4" "$5" "$6"
  local ok=$?
  rm -f "$1.crop.png"
  return $ok
}
is_test_picture() {  # the generated video's test picture: colourful, neither the red image nor black
  local s
  s=$(spread "$1")
  [ "$s" -ge 30 ] && ! is_colour "$1" 220 0 0 60
}

# ---- Windows ----

wait_no_window_id() {  # wait_no_window_id ID SECONDS: the window is no longer viewable
  [ -n "$1" ] || return 1
  for _ in $(seq $(($2 * 10))); do
    xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.1
  done
  return 1
}
covers_screen() { [ "$(geometry_of "$1")" = "0 0 1920 1080" ]; }

# ---- Program ----

user_root=""
data_dir=""
new_user_folder() {
  user_root=$(mktemp -d "$result_dir/user-$1.XXXX")
  data_dir="$user_root/data/Korvanth LLC/Quorvel"
  mkdir -p "$data_dir" "$user_root/config" "$user_root/cache"
}
start_program() {  # start_program NAME: starts quorvel, output to RESULT_DIR/NAME.out
  XDG_DATA_HOME="$user_root/data" XDG_CONFIG_HOME="$user_root/config" XDG_CACHE_HOME="$user_root/cache" \
    "$program" >"$result_dir/$1.out" 2>&1 &
  program_pid=$!
  for _ in $(seq 600); do
    grep -qi "main window ready" "$result_dir/$1.out" 2>/dev/null && return 0
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
end_program() {  # ends the program with SIGTERM (a clean end)
  [ -z "$program_pid" ] && return 0
  kill -TERM "$program_pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
  program_pid=""
}
file_log() { cat "$data_dir"/logs/*/*.log 2>/dev/null; }
log_has() { file_log | grep -q -- "$1"; }
wait_log() {  # wait_log TEXT SECONDS
  for _ in $(seq $(($2 * 10))); do
    log_has "$1" && return 0
    sleep 0.1
  done
  return 1
}

main_window=""
# The main window: the largest visible window titled Quorvel (its dialogs carry the same title).
largest_quorvel_window() {
  local id best="" area=0 x y w h
  for id in $(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null); do
    read -r x y w h <<<"$(geometry_of "$id")"
    [ $((w * h)) -gt $area ] && { area=$((w * h)); best=$id; }
  done
  [ -n "$best" ] && echo "$best"
}
find_main_window() {
  for _ in $(seq 200); do
    main_window=$(largest_quorvel_window) && break
    sleep 0.1
  done
  [ -n "$main_window" ] || return 1
  xdotool windowfocus --sync "$main_window" 2>/dev/null
  return 0
}
# The points below are where the controls lie in the main window at its first-start size
# (1280 x 720, which every scenario gets from its fresh per-user folder).
# click_main X Y: a click at a point given from the main window's bottom-right corner when
# negative, from its top-left otherwise
click_main() {
  local x y w h px py
  read -r x y w h <<<"$(geometry_of "$main_window")"
  px=$(($1 < 0 ? x + w + $1 : x + $1))
  py=$(($2 < 0 ? y + h + $2 : y + $2))
  xdotool mousemove --sync "$px" "$py" click 1
  sleep 0.5
}

# canvas_load FILE: loads FILE into the display's box through the box's context menu (Load
# Video/Image..., the file dialog, the path typed in)
canvas_load() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$main_window")"
  xdotool mousemove --sync $((x + 776)) $((y + 336)) click 3
  sleep 0.7
  xdotool key Down Return
  local dialog
  dialog=$(wait_window Open 10) || return 1
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  xdotool type --delay 5 "$1"
  sleep 0.3
  xdotool key Return
  wait_no_window Open 10
}

# stored_path SCENE_ID: the path of display 0's content of that scene in the stored schedule
stored_path() {
  python3 - "$data_dir/quorvel_preferences.json" "$1" <<'PY'
import json, sys
values = json.load(open(sys.argv[1], encoding="utf-8"))["values"]
schedule = json.loads(values["schedule_data"])
scenes = [s for d in schedule["timeOfDaySchedule"]["daySchedules"].values() for s in d["scenes"]]
scenes += schedule["intervalSchedule"]["scenes"]
for s in scenes:
    if s["id"] == sys.argv[2]:
        print((s.get("contentItems") or {}).get("0", {}).get("path", ""))
PY
}
stored_is() { [ "$(stored_path "$1")" = "$2" ]; }

# The Go Live button sits at the bottom right of the main window; its menu opens above it.
open_go_live_menu() { click_main -63 -55; }
# go_live_entry INDEX: picks the INDEX-th entry (1-based) of the open Go Live menu by keys
go_live_entry() {
  local i
  for i in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
}

media_dir=""
make_media() {
  media_dir="$result_dir/media"
  mkdir -p "$media_dir"
  convert -size 1920x1080 'xc:rgb(220,0,0)' "$media_dir/red_scene.png"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30:duration=20 -pix_fmt yuv420p \
    -c:v libx264 -preset veryfast "$media_dir/test_picture.mp4"
}

store() { python3 "$here/make_store.py" "$data_dir/quorvel_preferences.json" "$@"; }

# The next whole minute at least 25 s away, as minutes after local midnight, and the seconds to it.
# A boundary at midnight would make the first scene end before it starts: then it waits for the
# new day first.
boundary_minutes() {
  local now s at minutes
  while :; do
    now=$(date +%s)
    s=$(((60 - 10#$(date +%S -d "@$now")) % 60))
    # Far enough ahead for a loaded machine to start the program and go live before it.
    [ "$s" -lt 85 ] && s=$((s + 60))
    at=$((now + s))
    minutes=$((10#$(date +%H -d "@$at") * 60 + 10#$(date +%M -d "@$at")))
    [ "$(date +%F -d "@$at")" = "$(date +%F -d "@$now")" ] && break
    sleep $((s + 1))
  done
  echo "$minutes $s"
}

# ---- Scenarios ----

# Shots taken as fast as `import` goes for SECONDS; the picture names go to stdout.
burst() {  # burst PREFIX SECONDS
  local end=$(($(date +%s%N) + $2 * 1000000000)) n=0
  while [ "$(date +%s%N)" -lt "$end" ]; do
    n=$((n + 1))
    shot "$1-$(printf %03d $n)"
    echo "$result_dir/$1-$(printf %03d $n).png"
  done
}
# saw_fade SHOTS...: a dark picture between the red image and the test picture (the shots come
# a few hundred milliseconds apart: they show the fade's black, not its levels, which
# bench_live_run measures from the presented frames)
saw_fade() {
  local f seen_red=0 seen_dark=0 r g b
  for f in "$@"; do
    read -r r g b <<<"$(mean_colour "$f")"
    if [ $seen_red -eq 0 ]; then
      is_colour "$f" 220 0 0 && seen_red=1
      continue
    fi
    if [ $((r + g + b)) -lt 150 ]; then seen_dark=1; fi
    if [ $seen_dark -eq 1 ] && is_test_picture "$f"; then return 0; fi
  done
  return 1
}
# saw_change SHOTS...: the red image, then the test picture (a time-of-day change neither blanks
# nor fades: whether a shot catches a frame of black in between is left open)
saw_change() {
  local f seen_red=0
  for f in "$@"; do
    if [ $seen_red -eq 0 ]; then
      is_colour "$f" 220 0 0 && seen_red=1
      continue
    fi
    is_test_picture "$f" && return 0
  done
  return 1
}

go_live_and_see_first_scene() {  # go_live_and_see_first_scene NAME MENU_ENTRY
  open_go_live_menu
  shot "$1-menu"
  go_live_entry "$2"
  local live
  live=$(wait_window "Quorvel Live" 20)
  check "$1: an output window opens" [ -n "$live" ]
  [ -n "$live" ] || return 1
  check "$1: the output window covers the display" covers_screen "$live"
  local ok=1
  for _ in $(seq 100); do
    shot "$1-live"
    is_colour "$result_dir/$1-live.png" 220 0 0 && { ok=0; break; }
    sleep 0.2
  done
  check "$1: the display shows scene 1 (the red image)" [ $ok -eq 0 ]
  live_window=$live
}

stop_and_see_editor() {  # stop_and_see_editor NAME
  xdotool windowfocus --sync "$live_window" 2>/dev/null
  xdotool key Escape
  check "$1: Escape closes the output window" wait_no_window "Quorvel Live" 15
  sleep 1.5
  shot "$1-stopped"
  check "$1: the main window is shown again" [ -n "$(visible_window Quorvel)" ]
  check "$1: the log says the live run stopped" wait_log "Go Live stopped" 10
}

scenario_timeofday() {
  log "time-of-day schedule: scene 1's content through the canvas, the boundary at a whole minute"
  new_user_folder timeofday
  local minutes seconds
  read -r minutes seconds <<<"$(boundary_minutes)"
  store --mode timeOfDay --first "" --second "$media_dir/test_picture.mp4" --boundary-minutes "$minutes"
  local boundary_at=$(($(date +%s) + seconds))
  check "timeofday: the program starts" start_program timeofday || return
  find_main_window || { check "timeofday: main window" false; return; }
  sleep 2
  shot timeofday-empty
  canvas_load "$media_dir/red_scene.png"
  sleep 1.5
  shot timeofday-editor
  check "timeofday: the canvas load is saved into scene 1" stored_is tod-first "$media_dir/red_scene.png"
  check "timeofday: the editor shows the red image" is_colour_at "$result_dir/timeofday-editor.png" 700 300 220 0 0
  go_live_and_see_first_scene timeofday 2 || return
  # The shots start well before the boundary: on a loaded machine one takes seconds.
  local wait_s=$((boundary_at - $(date +%s) - 10))
  log "waiting ${wait_s}s for the boundary"
  [ $wait_s -gt 0 ] && sleep $wait_s
  mapfile -t shots < <(burst timeofday-change 18)
  check "timeofday: scene 2 follows scene 1 (red, then the test picture)" saw_change "${shots[@]}"
  shot timeofday-scene2
  check "timeofday: the display shows scene 2 (the test picture)" is_test_picture "$result_dir/timeofday-scene2.png"
  stop_and_see_editor timeofday
  check "timeofday: the editor shows the selected scene (the red image) again" \
    is_colour_at "$result_dir/timeofday-stopped.png" 700 300 220 0 0
  end_program
}

scenario_current() {
  log "Go Live (Current) with the editor's content: the main window shows the run and the stop"
  new_user_folder current
  check "current: the program starts" start_program current || return
  find_main_window || { check "current: main window" false; return; }
  sleep 2
  canvas_load "$media_dir/red_scene.png"
  sleep 1.5
  shot current-editor
  check "current: the editor shows the red image" is_colour_at "$result_dir/current-editor.png" 700 300 220 0 0
  go_live_and_see_first_scene current 1 || return
  # No window manager: the main window comes over the output window when raised.
  xdotool windowraise "$main_window"
  sleep 1
  shot current-main-live
  check "current: the main window shows the live panel in the canvas's place" \
    is_colour_at "$result_dir/current-main-live.png" 700 300 10 10 10
  stop_and_see_editor current
  check "current: the editor shows the red image again" is_colour_at "$result_dir/current-stopped.png" 700 300 220 0 0
  end_program
}

scenario_interval() {
  log "interval schedule with a manual cue"
  new_user_folder interval
  store --mode interval --first "$media_dir/red_scene.png" --second "$media_dir/test_picture.mp4"
  check "interval: the program starts" start_program interval || return
  find_main_window || { check "interval: main window" false; return; }
  sleep 2
  shot interval-editor
  go_live_and_see_first_scene interval 2 || return
  sleep 2
  shot interval-still-first
  check "interval: without a cue scene 1 stays" is_colour "$result_dir/interval-still-first.png" 220 0 0
  xdotool windowfocus --sync "$live_window" 2>/dev/null
  xdotool key Right
  mapfile -t shots < <(burst interval-change 6)
  check "interval: the cue brings scene 2 through a dark picture" saw_fade "$result_dir/interval-still-first.png" "${shots[@]}"
  shot interval-scene2
  check "interval: the display shows scene 2 (the test picture)" is_test_picture "$result_dir/interval-scene2.png"
  stop_and_see_editor interval
  # Stopping an interval run selects the scene that was on air and shows it in the editor.
  convert "$result_dir/interval-stopped.png" -crop 800x440+680+300 +repage "$result_dir/interval-stopped-canvas.png"
  check "interval: the editor shows the scene that was on air (scene 2), now selected" \
    is_test_picture "$result_dir/interval-stopped-canvas.png"
  end_program
}

# The countdown dialog: a visible window titled Quorvel that is not the main window. Its title is
# only in _NET_WM_NAME, which `xdotool search --name` does not match, so every window is asked.
countdown_dialog() {
  local id
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [ "$id" != "$main_window" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Quorvel ] && {
      echo "$id"
      return 0
    }
  done
  return 1
}

auto_start() {  # auto_start NAME: the program with the automatic Go Live on and its countdown
  new_user_folder "$1"
  store --mode timeOfDay --first "$media_dir/red_scene.png" --second "$media_dir/test_picture.mp4" \
    --boundary-minutes 1439 --auto-go-live fullscreen
  check "$1: the program starts" start_program "$1" || return 1
  started_at=$(date +%s)
  find_main_window || return 1
  local dialog=""
  for _ in $(seq 150); do
    dialog=$(countdown_dialog) && break
    sleep 0.1
  done
  check "$1: the countdown dialog opens" [ -n "$dialog" ]
  countdown=$dialog
  sleep 2
  shot "$1-countdown"
  check "$1: no output window during the countdown" [ -z "$(visible_window 'Quorvel Live')" ]
}

scenario_autogolive() {
  log "automatic Go Live at start: the countdown runs out"
  auto_start autogolive || return
  local live
  live=$(wait_window "Quorvel Live" 40)
  local after=$(($(date +%s) - started_at))
  check "autogolive: live after the countdown (${after}s after start)" [ -n "$live" ]
  [ -n "$live" ] || return
  check "autogolive: not before the 15 s countdown ran out" [ "$after" -ge 15 ]
  # The scene fades in after the window opens: look until it shows (a loaded machine is slow).
  local ok=1
  for _ in $(seq 100); do
    shot autogolive-live
    is_colour "$result_dir/autogolive-live.png" 220 0 0 && { ok=0; break; }
    sleep 0.2
  done
  check "autogolive: the display shows scene 1" [ $ok -eq 0 ]
  live_window=$live
  stop_and_see_editor autogolive
  end_program
}

scenario_autocancel() {
  log "automatic Go Live at start: cancelled with Escape"
  auto_start autocancel || return
  [ -n "$countdown" ] || return
  xdotool windowfocus --sync "$countdown" 2>/dev/null
  xdotool key Escape
  check "autocancel: Escape closes the countdown" wait_no_window_id "$countdown" 5
  sleep 18
  shot autocancel-after
  check "autocancel: no output window after the countdown's time" [ -z "$(visible_window 'Quorvel Live')" ]
  check "autocancel: the program did not go live" bash -c "! cat \"$data_dir\"/logs/*/*.log | grep -q 'Go Live started'"
  end_program
}

scenario_autonotice() {
  log "automatic Go Live at start with an unreadable stored schedule: the notice is read first"
  new_user_folder autonotice
  store --mode timeOfDay --first "$media_dir/red_scene.png" --second "$media_dir/test_picture.mp4" \
    --boundary-minutes 1439 --auto-go-live fullscreen --set "schedule_data={ this is not a schedule"
  check "autonotice: the program starts" start_program autonotice || return
  find_main_window || return 1
  local notice
  notice=$(wait_window "Saved Schedule Problem" 20)
  check "autonotice: the notice opens" [ -n "$notice" ]
  [ -n "$notice" ] || return
  # Longer than the countdown: nothing covers the notice, and nothing goes live, while it is open.
  local countdown_seen="" live_seen=""
  for _ in $(seq 40); do
    [ -n "$(countdown_dialog)" ] && countdown_seen=yes
    [ -n "$(visible_window 'Quorvel Live')" ] && live_seen=yes
    sleep 0.5
  done
  shot autonotice-notice
  check "autonotice: no countdown over the notice" [ -z "$countdown_seen" ]
  check "autonotice: no output window while the notice is open" [ -z "$live_seen" ]
  xdotool windowfocus --sync "$notice" 2>/dev/null
  xdotool key Return
  check "autonotice: OK closes the notice" wait_no_window_id "$notice" 5
  local dialog=""
  for _ in $(seq 150); do
    dialog=$(countdown_dialog) && break
    sleep 0.1
  done
  check "autonotice: the countdown follows the notice" [ -n "$dialog" ]
  shot autonotice-countdown
  end_program
}

scenario_restart() {
  log "a show survives kill -9: an edit through the canvas"
  new_user_folder restart
  store --mode timeOfDay --first "" --second "$media_dir/test_picture.mp4" --boundary-minutes 1439
  check "restart: the program starts" start_program restart || return
  find_main_window || { check "restart: main window" false; return; }
  sleep 2
  canvas_load "$media_dir/red_scene.png"
  sleep 0.5
  shot restart-before
  kill -9 "$program_pid"
  wait "$program_pid" 2>/dev/null
  program_pid=""
  check "restart: the edit is in the stored schedule after kill -9" stored_is tod-first "$media_dir/red_scene.png"
  check "restart: the program starts again" start_program restart-again || return
  find_main_window
  sleep 3
  shot restart-after
  # Read beside the report dialog that the unexpected-shutdown notice opens over the canvas.
  check "restart: the editor shows the edited scene after the start" \
    is_colour_at "$result_dir/restart-after.png" 1400 300 220 0 0
  check "restart: the killed run is reported at the start" wait_log "Detected improper shutdown" 5
  check "restart: the edit is still stored" stored_is tod-first "$media_dir/red_scene.png"
  end_program
}

start_xvfb
log "results in $result_dir"
make_media
for s in "${scenarios[@]}"; do
  if declare -F "scenario_$s" >/dev/null; then
    "scenario_$s"
    end_program
  else
    log "unknown scenario $s"
    failed=$((failed + 1))
  fi
done
log "$passed passed, $failed failed; screenshots in $result_dir"
[ $failed -eq 0 ]
