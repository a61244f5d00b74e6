#!/usr/bin/env bash
# A network share that stops answering, end to end, on an X server of its own: a scene's video
# sits on a small FUSE file system (tools/e2e/stall_fs.c) that is told to stop answering, the
# operator clicks that scene's card, and the window must go on answering while the share stalls
# (a click on another card repaints the canvas, a key opens its dialog, the GUI thread never waits
# in the file system); once the share answers the scene's video shows. Three stalls: one that
# holds only opens and reads (the share still answers looks at its files, as a client's attribute
# cache does: the scene's file is found, then its opening hangs), one that holds every call, and
# one that holds every call while the scene's video plays in the preview (the player is then let
# go of while its reads are held). Then Go Live on the schedule, its videos looping seamlessly
# (the default), while the share holds the schedule's video, once with each of the first two
# stalls: the loop preparation waits in the share, the optimizing dialog goes on counting and
# Escape cancels it (where every call is held, the dialog waits for the looks at the videos and
# stays closed), the main window's Go Live menu opens, Ctrl+Q ends the program; in a second run,
# once the share answers, the preparation ends and the output window opens.
# Screenshots, the program's output and each thread's wait channel stay in the result folder.
#
# Usage: tools/e2e/stalled_share_run.sh [-b OUT_DIR] [-d DISPLAY_NUMBER] [-o RESULT_DIR] [STALL ...]
#   OUT_DIR        the build's output folder with `quorvel` (default build/dev/out)
#   DISPLAY_NUMBER the Xvfb display to start (default 96)
#   RESULT_DIR     where screenshots and logs go (default a new folder under /tmp)
#   STALL          opens everything playing golive-opens golive-everything (default: all, in that
#                  order)
# Needs root (or FUSE mounts allowed to the user), /dev/fuse, libfuse3-dev and fuse3, a C
# compiler, Xvfb, xdotool, x11-utils, ImageMagick and ffmpeg (scripts/setup.sh installs them).
# Exit status 0 when every check passed. Not part of ctest: it mounts a file system.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out_dir="$repo/build/dev/out"
display_number=96
result_dir=""
while getopts "b:d:o:" opt; do
  case $opt in
    b) out_dir=$(cd "$OPTARG" && pwd) ;;
    d) display_number=$OPTARG ;;
    o) result_dir=$OPTARG ;;
    *) sed -n '16,25p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
stalls=("$@")
[ ${#stalls[@]} -eq 0 ] && stalls=(opens everything playing golive-opens golive-everything)
[ -z "$result_dir" ] && result_dir=$(mktemp -d /tmp/quorvel-stall.XXXXXX)
mkdir -p "$result_dir"
result_dir=$(cd "$result_dir" && pwd)
program="$out_dir/quorvel"
[ -x "$program" ] || { echo "no program at $program (build the quorvel and app targets)"; exit 2; }
[ -e /dev/fuse ] || { echo "no /dev/fuse: FUSE is not available here"; exit 2; }

export DISPLAY=":$display_number"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$result_dir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
xvfb_pid=""
program_pid=""
share="$result_dir/share"
flag="$result_dir/share.stalled"

# shellcheck source=tools/e2e/common.sh
source "$here/common.sh"

cleanup() {
  rm -f "$flag"  # whatever waits in the share goes on, so that it can end
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  mountpoint -q "$share" 2>/dev/null && fusermount3 -u "$share"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# ---- The share ----

mount_share() {
  cc -O2 -Wall "$here/stall_fs.c" $(pkg-config --cflags --libs fuse3) -o "$result_dir/stall_fs" || exit 2
  mkdir -p "$result_dir/share-source" "$share" "$result_dir/local"
  ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 -c:v libx264 -pix_fmt yuv420p \
    "$result_dir/share-source/clip.mp4" || exit 2
  convert -size 320x180 xc:red "$result_dir/local/red.png" || exit 2
  rm -f "$flag"
  "$result_dir/stall_fs" "$result_dir/share-source" "$flag" "$share" || { echo "the share could not be mounted"; exit 2; }
  [ -f "$share/clip.mp4" ] || { echo "the share shows no clip"; exit 2; }
}
stall_share() {  # stall_share opens|everything|playing
  if [ "$1" = opens ]; then echo open >"$flag"; else : >"$flag"; fi
}
release_share() { rm -f "$flag"; }

# The program's threads that wait in the share now ("tid name" lines).
threads_in_share() {
  local t
  for t in /proc/"$program_pid"/task/*; do
    [ "$(cat "$t/wchan" 2>/dev/null)" = request_wait_answer ] && echo "$(basename "$t") $(cat "$t/comm" 2>/dev/null)"
  done
}
wait_threads_in_share() {  # wait_threads_in_share SECONDS
  for _ in $(seq $(($1 * 10))); do
    [ -n "$(threads_in_share)" ] && return 0
    sleep 0.1
  done
  return 1
}
# Every thread with its state and wait channel, for the record.
thread_record() {
  local t
  for t in /proc/"$program_pid"/task/*; do
    echo "$(basename "$t") $(cat "$t/comm" 2>/dev/null) $(awk '{print $3}' "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
  done
}
# The GUI thread (the process's first) never waits in the share: sampled ten times over a second.
gui_thread_free() {
  for _ in $(seq 10); do
    [ "$(cat /proc/"$program_pid"/wchan 2>/dev/null)" = request_wait_answer ] && return 1
    sleep 0.1
  done
  return 0
}

# ---- Screen ----

mean_colour() {  # mean_colour FILE GEOMETRY: "r g b" (0-255) of the region
  convert "$1" -crop "$2" +repage -resize '1x1!' -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]' info:
}
spread() { convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:int(255*standard_deviation+0.5)]' info:; }
# The middle of the canvas's box, in screen coordinates: 400 x 200 around (776, 335) of the window.
canvas_region() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$main_window")"
  echo "400x200+$((x + 576))+$((y + 235))"
}
canvas_is_red() {  # canvas_is_red FILE
  local r g b
  read -r r g b <<<"$(mean_colour "$1" "$(canvas_region)")"
  [ "$r" -ge 200 ] && [ "$g" -le 40 ] && [ "$b" -le 40 ]
}
canvas_is_test_picture() {  # the clip's test picture: colourful, not the red image
  [ "$(spread "$1" "$(canvas_region)")" -ge 30 ] && ! canvas_is_red "$1"
}
wait_canvas() {  # wait_canvas red|picture SECONDS NAME: until the canvas shows it; the last shot is NAME
  local shotfile="$result_dir/$3.png"
  for _ in $(seq $(($2 * 4))); do
    import -window root "$shotfile" 2>/dev/null
    if [ "$1" = red ]; then canvas_is_red "$shotfile" && return 0; else canvas_is_test_picture "$shotfile" && return 0; fi
    sleep 0.25
  done
  return 1
}

# ---- Program ----

user_root=""
data_dir=""
start_program() {  # start_program NAME [STORE_OPTION ...]: a fresh per-user folder with the two scenes, quorvel started
  user_root=$(mktemp -d "$result_dir/user-$1.XXXX")
  data_dir="$user_root/data/Korvanth LLC/Quorvel"
  mkdir -p "$data_dir" "$user_root/config" "$user_root/cache"
  python3 "$here/make_store.py" "$data_dir/quorvel_preferences.json" --mode timeOfDay \
    --first "$result_dir/local/red.png" --second "$share/clip.mp4" --selected first "${@:2}"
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
end_program() {  # SIGTERM, a clean end; true when it ended within 20 s
  local ended=1
  kill -TERM "$program_pid" 2>/dev/null
  for _ in $(seq 200); do
    kill -0 "$program_pid" 2>/dev/null || { ended=0; break; }
    sleep 0.1
  done
  kill -9 "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
  program_pid=""
  return $ended
}
# Quitting while the share stalls (SIGTERM, a clean end): the program's own way out waits for
# nothing in the share. A thread inside a call the share has taken cannot be ended by anyone until
# the share answers (the kernel waits for the file system then), so the process lingers as that
# thread alone; what counts is that every other thread, the GUI thread first, has ended within 20 s.
quit_leaves_only_share_waits() {  # quit_leaves_only_share_waits [key]: SIGTERM, or Ctrl+Q on the main window
  local t others
  if [ "${1:-}" = key ]; then
    xdotool windowfocus --sync "$main_window" 2>/dev/null
    xdotool key ctrl+q
  else
    kill -TERM "$program_pid" 2>/dev/null
  fi
  for _ in $(seq 200); do
    [ -e "/proc/$program_pid" ] || return 0
    if [ "$(awk '{print $3}' "/proc/$program_pid/stat" 2>/dev/null)" = Z ]; then
      others=0
      for t in /proc/"$program_pid"/task/*; do
        [ "$(basename "$t")" = "$program_pid" ] && continue
        [ "$(cat "$t/wchan" 2>/dev/null)" = request_wait_answer ] || others=$((others + 1))
      done
      [ "$others" -eq 0 ] && return 0
    fi
    sleep 0.1
  done
  return 1
}

main_window=""
find_main_window() {
  local id best="" area=0 x y w h
  for _ in $(seq 200); do
    for id in $(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null); do
      read -r x y w h <<<"$(geometry_of "$id")"
      [ $((w * h)) -gt $area ] && { area=$((w * h)); best=$id; }
    done
    [ -n "$best" ] && break
    sleep 0.1
  done
  main_window=$best
  [ -n "$main_window" ] && xdotool windowfocus --sync "$main_window" 2>/dev/null
  [ -n "$main_window" ]
}
# The scene cards of the main window at its first-start size (1280 x 720).
click_card() {  # click_card first|second
  local x y w h cy
  read -r x y w h <<<"$(geometry_of "$main_window")"
  cy=$([ "$1" = first ] && echo 89 || echo 172)
  xdotool mousemove --sync $((x + 136)) $((y + cy)) click 1
}

# ---- The run ----

run_stall() {  # run_stall opens|everything
  local kind=$1
  log "---- a share that stops answering: $kind ----"
  start_program "$kind" || { check "$kind: the program starts" false; return; }
  find_main_window || { check "$kind: the main window shows" false; end_program; return; }
  check "$kind: the first scene's picture shows" wait_canvas red 20 "$kind-1-start"

  stall_share "$kind"
  click_card second
  check "$kind: the scene's file is waited for in the share" wait_threads_in_share 20
  log "threads waiting in the share: $(threads_in_share | tr '\n' ';')"
  thread_record >"$result_dir/$kind-threads-stalled.txt"
  check "$kind: the GUI thread does not wait in the share" gui_thread_free
  shot "$kind-2-stalled"

  click_card first
  check "$kind: a click on another card repaints the canvas" wait_canvas red 10 "$kind-3-click"
  xdotool key ctrl+shift+d
  local dialog=""
  dialog=$(wait_window "Enter Demo Mode" 10)
  check "$kind: a key opens its dialog" test -n "$dialog"
  shot "$kind-4-key"
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key Escape
    check "$kind: the dialog closes" wait_no_window "Enter Demo Mode" 10
  fi
  check "$kind: the share is still stalled" test -n "$(threads_in_share)"

  release_share
  click_card second
  check "$kind: once the share answers, the scene's video shows" wait_canvas picture 30 "$kind-5-released"
  if [ "$kind" = opens ]; then
    check "$kind: the program ends" end_program
    return
  fi
  # Quitting while the share stalls: nothing of the program waits for the share on its way out.
  click_card first
  check "$kind: back on the first scene" wait_canvas red 10 "$kind-6-first"
  stall_share "$kind"
  click_card second
  check "$kind: the scene's file is waited for in the share again" wait_threads_in_share 20
  check "$kind: quitting while the share stalls waits for nothing in the share" quit_leaves_only_share_waits
  thread_record >"$result_dir/$kind-threads-quit.txt"
  release_share
  wait "$program_pid" 2>/dev/null
  program_pid=""
}

# The scene's video plays in the preview when the share stops answering; the operator moves to the
# other scene, which lets go of the player whose reads are held.
run_playing() {
  local kind=playing
  log "---- a share that stops answering: while its video plays ----"
  start_program "$kind" || { check "$kind: the program starts" false; return; }
  find_main_window || { check "$kind: the main window shows" false; end_program; return; }
  check "$kind: the first scene's picture shows" wait_canvas red 20 "$kind-1-start"
  click_card second
  check "$kind: the scene's video shows" wait_canvas picture 30 "$kind-2-video"
  local x y w h
  read -r x y w h <<<"$(geometry_of "$main_window")"
  xdotool mousemove --sync $((x + 786)) $((y + 665)) click 1  # play
  sleep 1
  stall_share everything
  check "$kind: the playing video's reads wait in the share" wait_threads_in_share 20
  log "threads waiting in the share: $(threads_in_share | tr '\n' ';')"
  check "$kind: the GUI thread does not wait in the share" gui_thread_free
  click_card first
  check "$kind: a click on another card repaints the canvas" wait_canvas red 10 "$kind-3-click"
  thread_record >"$result_dir/$kind-threads-stalled.txt"
  check "$kind: the GUI thread still does not wait in the share" gui_thread_free
  xdotool key ctrl+shift+d
  local dialog=""
  dialog=$(wait_window "Enter Demo Mode" 10)
  check "$kind: a key opens its dialog" test -n "$dialog"
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key Escape
    check "$kind: the dialog closes" wait_no_window "Enter Demo Mode" 10
  fi
  release_share
  click_card second
  check "$kind: once the share answers, the scene's video shows" wait_canvas picture 30 "$kind-4-released"
  check "$kind: the program ends" end_program
}

# ---- Go Live ----

# The Go Live button sits at the bottom right of the main window; its menu opens above it, and
# its second entry goes live on the schedule. (The pointer is moved off it first: a synced move to
# where the pointer already is waits for a motion that never comes.)
click_go_live() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$main_window")"
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
  xdotool mousemove --sync $((x + w - 63)) $((y + h - 55)) click 1
}
# The box above the Go Live button where its menu opens, in screen coordinates.
go_live_menu_region() {
  local x y w h
  read -r x y w h <<<"$(geometry_of "$main_window")"
  echo "200x60+$((x + w - 230))+$((y + h - 140))"
}
go_live_menu_is_open() {  # go_live_menu_is_open BEFORE AFTER: the box changed between the two shots
  local region
  region=$(go_live_menu_region)
  [ "$(convert "$1" -crop "$region" +repage rgb:- | md5sum)" != "$(convert "$2" -crop "$region" +repage rgb:- | md5sum)" ]
}
region_of() {  # region_of WINDOW: its box as an ImageMagick geometry
  local x y w h
  read -r x y w h <<<"$(geometry_of "$1")"
  echo "${w}x${h}+${x}+${y}"
}
# The window repaints by itself (the optimizing dialog's elapsed time goes on): a shot of it
# differs from the first within SECONDS.
window_repaints() {  # window_repaints WINDOW SECONDS NAME
  local region first
  region=$(region_of "$1")
  shot "$3-a"
  first=$(convert "$result_dir/$3-a.png" -crop "$region" +repage rgb:- | md5sum)
  for _ in $(seq $(($2 * 4))); do
    sleep 0.25
    shot "$3-b"
    [ "$(convert "$result_dir/$3-b.png" -crop "$region" +repage rgb:- | md5sum)" != "$first" ] && return 0
  done
  return 1
}
wait_log() {  # wait_log TEXT SECONDS: the program's log (in its data folder) has TEXT
  for _ in $(seq $(($2 * 10))); do
    grep -rqF "$1" "$data_dir/logs" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
output_is_red() {  # output_is_red SECONDS NAME: the middle of the screen turns red; the last shot is NAME
  local r g b
  for _ in $(seq $(($1 * 4))); do
    shot "$2"
    read -r r g b <<<"$(mean_colour "$result_dir/$2.png" 400x200+760+440)"
    [ "$r" -ge 200 ] && [ "$g" -le 40 ] && [ "$b" -le 40 ] && return 0
    sleep 0.25
  done
  return 1
}
go_live_on_schedule() {  # go_live_on_schedule NAME: the Go Live menu opened, its second entry taken
  click_go_live
  sleep 0.7
  shot "$1-menu"
  xdotool key Down Down Return
}

# Go Live while the share holds the schedule's video, its loop prepared seamlessly.
run_golive() {  # run_golive opens|everything
  local stall=$1 kind="golive-$1" dialog
  log "---- a share that stops answering while Go Live prepares its video's loop: $stall ----"
  start_program "$kind" --set looping_mode=seamless || { check "$kind: the program starts" false; return; }
  find_main_window || { check "$kind: the main window shows" false; end_program; return; }
  check "$kind: the first scene's picture shows" wait_canvas red 20 "$kind-1-start"
  stall_share "$stall"
  go_live_on_schedule "$kind"
  check "$kind: the loop preparation waits in the share" wait_threads_in_share 20
  # The dialog opens once the preparation has looked at the videos (whether their copies are
  # there, how much room they take): a share that holds those looks too keeps it closed.
  if [ "$stall" = opens ]; then
    dialog=$(wait_window "Optimizing Video" 20)
    check "$kind: the optimizing dialog opens" test -n "$dialog"
  else
    dialog=""
    check "$kind: no optimizing dialog while the looks at the videos wait" test -z "$(visible_window "Optimizing Video")"
  fi
  log "threads waiting in the share: $(threads_in_share | tr '\n' ';')"
  thread_record >"$result_dir/$kind-threads-stalled.txt"
  check "$kind: the GUI thread does not wait in the share" gui_thread_free
  [ -n "$dialog" ] && check "$kind: the optimizing dialog goes on counting" window_repaints "$dialog" 5 "$kind-2-dialog"
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key Escape
    check "$kind: Escape cancels the optimizing dialog" wait_no_window "Optimizing Video" 10
  fi
  shot "$kind-3-before-menu"
  click_go_live
  sleep 1
  shot "$kind-4-menu"
  check "$kind: the main window's Go Live menu opens" go_live_menu_is_open "$result_dir/$kind-3-before-menu.png" \
    "$result_dir/$kind-4-menu.png"
  xdotool key Escape
  check "$kind: no output window opened" test -z "$(visible_window "Quorvel Live")"
  check "$kind: the share is still stalled" test -n "$(threads_in_share)"
  check "$kind: the GUI thread still does not wait in the share" gui_thread_free
  check "$kind: Ctrl+Q while the share stalls waits for nothing in the share" quit_leaves_only_share_waits key
  thread_record >"$result_dir/$kind-threads-quit.txt"
  release_share
  end_program || true  # gone already, or (a program that did not take the key) ended now

  # Once the share answers, the preparation ends and Go Live goes on.
  local next="$kind-released"
  start_program "$next" --set looping_mode=seamless || { check "$next: the program starts" false; return; }
  find_main_window || { check "$next: the main window shows" false; end_program; return; }
  check "$next: the first scene's picture shows" wait_canvas red 20 "$next-1-start"
  stall_share "$stall"
  go_live_on_schedule "$next"
  check "$next: the loop preparation waits in the share" wait_threads_in_share 20
  check "$next: the GUI thread does not wait in the share" gui_thread_free
  [ "$stall" = opens ] && check "$next: the optimizing dialog opens" test -n "$(wait_window "Optimizing Video" 20)"
  release_share
  check "$next: once the share answers, the loop copy is made" wait_log "Generated extended loop" 60
  check "$next: no optimizing dialog is left" wait_no_window "Optimizing Video" 60
  local live
  live=$(wait_window "Quorvel Live" 30)
  check "$next: the output window opens" test -n "$live"
  check "$next: the display shows the first scene (the red image)" output_is_red 20 "$next-2-live"
  if [ -n "$live" ]; then
    xdotool windowfocus --sync "$live" 2>/dev/null
    xdotool key Escape
    check "$next: Escape closes the output window" wait_no_window "Quorvel Live" 15
  fi
  check "$next: the program ends" end_program
}

start_xvfb
mount_share
for s in "${stalls[@]}"; do
  case $s in
    opens | everything) run_stall "$s" ;;
    playing) run_playing ;;
    golive-opens | golive-everything) run_golive "${s#golive-}" ;;
    *) echo "unknown stall: $s"; exit 2 ;;
  esac
done
release_share
log "$passed passed, $failed failed (screenshots and logs in $result_dir)"
[ "$failed" -eq 0 ]
