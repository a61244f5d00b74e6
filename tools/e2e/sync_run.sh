#!/usr/bin/env bash
# Two real `quorvel` processes on one machine playing in lockstep over loopback: one is the sync
# server with a scene of a video and a scene of an image; the other starts as a client through its client
# button, chooses the server in the server selection (with Global canvas and Content files
# checked, which checks Scenes too), picks a destination folder, downloads the content and takes
# the configuration; then the server plays and the client follows. Driven with xdotool on an X
# server of its own; each process has its own per-user folders. Screenshots and logs stay in the
# output folder.
#
# Usage: tools/e2e/sync_run.sh [-b OUT_DIR] [-d DISPLAY_NUMBER] [-o RESULT_DIR] [-p UDP_PORT]
#   OUT_DIR        the build's output folder with `quorvel` (default build/ci/out)
#   DISPLAY_NUMBER the Xvfb display to start (default 177; refused when taken)
#   RESULT_DIR     where screenshots and logs go (default a new folder under /tmp)
#   UDP_PORT       the server's sync port (default 39411); the client binds the next one and each
#                  sends to the other's; broadcast goes to 127.255.255.255
#   The content server listens on UDP_PORT's TCP twin (QUORVEL_CONTENT_PORT), not on its usual port.
# Exit status 0 when every check passed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out_dir="$repo/build/ci/out"
display_number=177
result_dir=""
udp_port=39411
while getopts "b:d:o:p:" opt; do
  case $opt in
    b) out_dir=$(cd "$OPTARG" && pwd) ;;
    d) display_number=$OPTARG ;;
    o) result_dir=$OPTARG ;;
    p) udp_port=$OPTARG ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
[ -z "$result_dir" ] && result_dir=$(mktemp -d /tmp/quorvel-sync-e2e.XXXXXX)
mkdir -p "$result_dir"
result_dir=$(cd "$result_dir" && pwd)
program="$out_dir/quorvel"
[ -x "$program" ] || { echo "no program at $program"; exit 2; }

export DISPLAY=":$display_number"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$result_dir/runtime"
export QUORVEL_SYNC_BROADCAST=127.255.255.255 QUORVEL_CONTENT_PORT=$udp_port
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
xvfb_pid=""
server_pid=""
client_pid=""

# shellcheck source=tools/e2e/common.sh
source "$(dirname "$0")/common.sh"
end_pid() {  # a clean end (SIGTERM), then SIGKILL after 10 s
  [ -z "$1" ] && return 0
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  end_pid "$client_pid"
  end_pid "$server_pid"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

click_in() {  # click_in WINDOW X Y: X from the right edge when negative
  local x y w h
  read -r x y w h <<<"$(geometry_of "$1")"
  local px=$(($2 < 0 ? x + w + $2 : x + $2))
  xdotool mousemove --sync "$px" $((y + $3)) click 1
  sleep 0.5
}

# ---- Screen and media ----
if [ -e "/tmp/.X11-unix/X$display_number" ]; then
  echo "display $DISPLAY is taken; pick another with -d"
  exit 2
fi
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$result_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; exit 2; }

media="$result_dir/server-media"
mkdir -p "$media"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=25 -t 20 -pix_fmt yuv420p "$media/clip.mp4" || exit 2
convert -size 640x360 xc:red "$media/still.png" || exit 2

# ---- The server: a scene of the video and a scene of the image (interval cues) ----
server_root="$result_dir/server"
client_root="$result_dir/client"
server_data="$server_root/data/Korvanth LLC/Quorvel"
client_data="$client_root/data/Korvanth LLC/Quorvel"
mkdir -p "$server_data" "$server_root/config" "$server_root/cache" "$client_data" "$client_root/config" \
  "$client_root/cache"
python3 "$here/make_store.py" "$server_data/quorvel_preferences.json" --mode interval --first "$media/clip.mp4" \
  --second "$media/still.png" || exit 2

start() {  # start ROOT NAME PORTS: starts quorvel with that per-user folder and sync ports; prints its pid
  QUORVEL_SYNC_PORT=$3 XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
    "$program" >"$result_dir/$2.out" 2>&1 &
  echo $!
}
wait_ready() {  # wait_ready NAME
  for _ in $(seq 600); do
    grep -qi "main window ready" "$result_dir/$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
file_log() { cat "$1"/logs/*/*.log 2>/dev/null; }
wait_log() {  # wait_log DATA_DIR TEXT SECONDS
  for _ in $(seq $(($3 * 10))); do
    file_log "$1" | grep -q -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
main_window_of() {  # the visible Quorvel window of a process
  xdotool search --onlyvisible --pid "$1" --name '^Quorvel$' 2>/dev/null | tail -1
}

# Toolbar buttons, from the main window's right edge: the server button and the client button.
server_button_x=-62
client_button_x=-25
toolbar_y=23

log "starting the server"
server_pid=$(start "$server_root" server "$udp_port:$((udp_port + 1))")
check "server window ready" wait_ready server
server_window=$(main_window_of "$server_pid")
xdotool windowraise "$server_window" 2>/dev/null
click_in "$server_window" $server_button_x $toolbar_y
check "server role and content server started" wait_log "$server_data" "Content HTTP server started" 10
shot 1-server

log "starting the client"
client_pid=$(start "$client_root" client "$((udp_port + 1)):$udp_port")
check "client window ready" wait_ready client
client_window=$(main_window_of "$client_pid")
xdotool windowraise "$client_window" 2>/dev/null
click_in "$client_window" $client_button_x $toolbar_y
selection=$(wait_window "Select Server" 10)
check "the client button opens the server selection" test -n "$selection"
# The server appears in the list: its row's blue computer icon replaces the spinner.
row_icon_is_blue() {
  local x y w h c r g b
  read -r x y w h <<<"$(geometry_of "$selection")"
  import -window root "$result_dir/row.png" 2>/dev/null || return 1
  convert "$result_dir/row.png" -crop "16x16+$((x + 30))+$((y + 64))" +repage "$result_dir/row-icon.png" || return 1
  c=$(convert "$result_dir/row-icon.png" -resize '1x1!' -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  read -r r g b <<<"$c"
  [ "$b" -gt $((r + 12)) ]
}
found=1
for _ in $(seq 150); do
  row_icon_is_blue && { found=0; break; }
  sleep 0.2
done
shot 2-selection
check "the server is discovered on loopback" test $found -eq 0
# Unfold "Import from server...", check Global canvas and Content files (Scenes follows).
click_in "$selection" 82 342
click_in "$selection" 91 273
click_in "$selection" 91 317
shot 3-choices
# Choose the server's row.
click_in "$selection" 107 73
check "choosing the server closes the selection" wait_no_window "Select Server" 10
check "the client connects" wait_log "$client_data" "Connected to server" 20

# The folder for the content files.
destination="$result_dir/client-content"
mkdir -p "$destination"
picker=$(wait_window "Select destination folder for content files" 20)
check "the import asks for a destination folder" test -n "$picker"
# On a busy machine the first keys can arrive before the picker's field takes them, leaving a
# shortened path that the picker refuses: while it stays open, the field is selected and typed again.
picker_open() { [ -n "$(xdotool search --onlyvisible --name '^Select destination folder for content files$' 2>/dev/null)" ]; }
for _ in 1 2 3; do
  xdotool windowfocus --sync "$picker" 2>/dev/null
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 5 "$destination"
  sleep 0.3
  xdotool key Return
  sleep 0.5
  picker_open && xdotool key Return
  sleep 0.5
  picker_open || break
done
check "the folder picker closes" wait_no_window "Select destination folder for content files" 10
for _ in $(seq 200); do
  [ -f "$destination/clip.mp4" ] && [ -f "$destination/still.png" ] && ! ls "$destination"/.*tmp* >/dev/null 2>&1 &&
    break
  sleep 0.1
done
sleep 1
shot 4-imported
check "the video arrived byte for byte" cmp -s "$media/clip.mp4" "$destination/clip.mp4"
check "the image arrived byte for byte" cmp -s "$media/still.png" "$destination/still.png"
stored_paths() {
  python3 - "$client_data/quorvel_preferences.json" <<'PY'
import json, sys
values = json.load(open(sys.argv[1], encoding="utf-8"))["values"]
schedule = json.loads(values["schedule_data"])
for s in schedule["intervalSchedule"]["scenes"]:
    for k, v in sorted((s.get("contentItems") or {}).items()):
        if v:
            print(k, v.get("path", ""))
PY
}
paths_point_at_copies() {
  for _ in $(seq 50); do
    stored_paths >"$result_dir/client-paths.txt" 2>/dev/null
    grep -qx "0 $destination/clip.mp4" "$result_dir/client-paths.txt" &&
      grep -qx "0 $destination/still.png" "$result_dir/client-paths.txt" && return 0
    sleep 0.2
  done
  return 1
}
check "the client's scene shows the downloaded copies" paths_point_at_copies

# Lockstep: the server plays; the client follows its play command. The client's window, which
# lies over the server's, is taken off the screen for the press.
xdotool windowunmap --sync "$client_window" 2>/dev/null
click_in "$server_window" 786 665
xdotool windowmap --sync "$client_window" 2>/dev/null
followed() {
  for _ in $(seq 150); do
    grep -q "onPlay received" "$result_dir/client.out" && return 0
    sleep 0.1
  done
  return 1
}
check "the client follows the server's play" followed
sleep 2
shot 5-playing

xdotool windowraise "$client_window" 2>/dev/null
sleep 0.5
shot 6-client-playing

# The client's heads-up window: Ctrl+Shift+H on its main window opens it and its first data
# arrives. A toggle the 200 ms guard ignores is sent again.
hud_opened() {
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$client_window" 2>/dev/null
    xdotool key ctrl+shift+h
    for _ in $(seq 100); do
      grep -q "HUD data received" "$result_dir/client.out" && return 0
      sleep 0.2
    done
  done
  return 1
}
check "the client's heads-up window opens and shows data" hud_opened
sleep 1
shot 7-client-hud

log "$passed passed, $failed failed; screenshots and logs in $result_dir"
[ "$failed" -eq 0 ]
