#!/usr/bin/env bash
# Moved media, found again, in the real program: a stored schedule whose scene shows a video,
# the video moved to a sibling folder, and the program started on the X display of this shell.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" tools/missing_files_run.sh [program] [work folder]
#
# 1. The video in place: the program starts without the missing files dialog.
# 2. The video moved from show/clips to show/media: the dialog opens at start-up; Auto-Locate
#    finds it by name, size and SHA-256; Apply stores the new path.
# 3. Restarted: no dialog, and the program opens the video from its new path.
# 4. The scene names the old path again, and show/media holds a same-named file of the same size
#    with other content: Auto-Locate finds it but does not accept it, and the stored path stays.
# Screenshots of each step are left in <work folder>/shots. Exits 0 when every check held.
set -uo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/dev/out/quorvel}")
work=${2:-/tmp/qv-missing-files-run}
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (run it under xvfb-run)" >&2; exit 2; }
for tool in ffmpeg import convert xdotool python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }

# The work folder is emptied first, so only one this script made (or a new one) is taken.
if [ -e "$work" ] && [ ! -e "$work/.missing_files_run" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "$work is not empty and was not made by this script" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work" && touch "$work/.missing_files_run"
mkdir -p "$work/show/clips" "$work/show/media" "$work/shots" "$work/aside"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
store="$XDG_DATA_HOME/Korvanth LLC/Quorvel/quorvel_preferences.json"
clip="$work/show/clips/loop.mp4"
moved="$work/show/media/loop.mp4"
failures=0
pid=""

check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

ffmpeg -loglevel error -f lavfi -i "testsrc2=size=640x360:rate=25" -t 4 -pix_fmt yuv420p -c:v libx264 "$clip" ||
  { echo "ffmpeg could not make the clip" >&2; exit 2; }
size=$(stat -c %s "$clip")
hash=$(sha256sum "$clip" | cut -d' ' -f1)

# The store with one every-day scene showing the clip (recorded size and hash) and selected.
write_store() {
  mkdir -p "$(dirname "$store")"
  python3 - "$store" "$1" "$size" "$hash" <<'EOF'
import json, sys
store, path, size, digest = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
scene_id = "5c0e5c0e-0000-4000-8000-000000000001"
schedule = {"activeMode": "timeOfDay", "timeOfDaySchedule": {"daySchedules": {"everyDay": {
    "dayType": "everyDay", "scenes": [{"id": scene_id, "name": "All Day", "startMinutes": 0,
    "endMinutes": 1440, "contentItems": {"0": {"path": path, "fileSize": size, "fileHash": digest}}}]}}}}
values = {"prefs_schema_version": 1, "has_seen_welcome": True, "last_run_version": "0.5.0+1",
          "selected_schedule_scene_id": scene_id, "schedule_data": json.dumps(schedule)}
json.dump({"format": "quorvel_preferences", "formatVersion": 1, "values": values}, open(store, "w"))
EOF
}

stored_path() {
  python3 - "$store" <<'EOF'
import json, sys
values = json.load(open(sys.argv[1]))["values"]
scenes = json.loads(values["schedule_data"])["timeOfDaySchedule"]["daySchedules"]["everyDay"]["scenes"]
print(scenes[0]["contentItems"]["0"]["path"])
EOF
}

ready_lines() {  # how many "main window ready" lines the program's logs hold so far
  cat "$XDG_DATA_HOME"/Korvanth\ LLC/Quorvel/logs/*/*.log 2>/dev/null | grep -ci "main window ready"
}
start() {  # start <run name>: waits until this run's start-up is through ("main window ready" in
  # the logs, which keep earlier runs' lines too) or stands at the missing files dialog, which
  # comes before it
  local before
  before=$(ready_lines)
  "$program" >"$work/$1.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 450); do  # a busy machine can take a while to start
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(ready_lines)" -gt "$before" ] && return 0
    [ -n "$(dialog_id)" ] && return 0
    sleep 0.2
  done
  return 1
}

stop() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}
# Command substitutions run the EXIT trap too: only the script itself stops the program.
trap '[ "$BASHPID" = "$$" ] && stop' EXIT

shot() { import -window root "$work/shots/$1.png"; }

dialog_id() { xdotool search --onlyvisible --name "could not be found" 2>/dev/null | head -1; }
dialog_window() {  # the id of the missing files dialog, waiting up to $1 s
  local id
  for _ in $(seq 1 $(($1 * 5))); do
    id=$(dialog_id)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 0
}

# Finds the dialog's filled blue buttons (#2196F3) inside its window and prints the screen
# centre of the lowest one (Apply once something is located) or the highest one (Auto-Locate).
# Only the dialog is searched: the main window has blue marks of its own (the selected scene card).
blue_button() {  # blue_button lowest|highest <window id>
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$2")"
  shot probe
  convert "$work/shots/probe.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -depth 8 ppm:- | python3 -c '
import sys
raw = sys.stdin.buffer.read()
fields = raw.split(maxsplit=4)  # P6, width, height, 255, pixels
w, data = int(fields[1]), fields[4]
rows = {}
i = data.find(b"\x21\x96\xf3")
while i >= 0:
    if i % 3 == 0:
        rows.setdefault(i // 3 // w, []).append(i // 3 % w)
    i = data.find(b"\x21\x96\xf3", i + 1)
if not rows:
    sys.exit(1)
ys = sorted(rows)
groups, current = [], [ys[0]]
for y in ys[1:]:
    if y - current[-1] > 2:
        groups.append(current)
        current = []
    current.append(y)
groups.append(current)
groups = [g for g in groups if len(g) >= 12]
g = groups[-1] if sys.argv[1] == "lowest" else groups[0]
xs = [x for y in g for x in rows[y]]
print(int(sys.argv[2]) + (min(xs) + max(xs)) // 2, int(sys.argv[3]) + (g[0] + g[-1]) // 2)
' "$1" "$X" "$Y"
}

# Counts the orange (orange 400) pixels of the dialog below its title: the outlined check and
# the doubt line of a file found with doubts; a verified file shows none.
orange_in_list() {  # orange_in_list <window id>
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  shot probe
  convert "$work/shots/probe.png" -crop "${WIDTH}x$((HEIGHT - 70))+${X}+$((Y + 70))" +repage -depth 8 ppm:- |
    python3 -c '
import sys
fields = sys.stdin.buffer.read().split(maxsplit=4)
data = fields[4]
print(sum(1 for i in range(0, len(data) - 2, 3)
          if data[i] > 225 and 140 < data[i + 1] < 190 and data[i + 2] < 80))
'
}

# Waits up to 20 s for the button to be painted; the lowest one must be another button than the
# highest (Apply turns blue only once something is located, which a busy machine paints late).
wait_blue_button() {  # wait_blue_button lowest|highest <window id>
  local found top
  for _ in $(seq 1 100); do
    if found=$(blue_button "$1" "$2"); then
      [ "$1" = highest ] && { echo "$found"; return 0; }
      top=$(blue_button highest "$2")
      [ "$found" != "$top" ] && { echo "$found"; return 0; }
    fi
    sleep 0.2
  done
  return 1
}

click_at() { xdotool mousemove --sync "$1" "$2" click 1; }

wait_for_line() {  # wait_for_line <file> <text> <seconds>
  for _ in $(seq 1 $(($3 * 10))); do grep -qF "$2" "$1" && return 0; sleep 0.1; done
  return 1
}

opens_file() {  # the running program holds the file open
  for _ in $(seq 1 150); do
    for fd in /proc/"$pid"/fd/*; do [ "$(readlink "$fd")" = "$1" ] && return 0; done
    sleep 0.1
  done
  return 1
}

echo "== 1. the clip in place"
write_store "$clip"
check "the program starts" start run1
sleep 2
shot 1-in-place
check "no missing files dialog when nothing is missing" test -z "$(dialog_window 3)"
stop

echo "== 2. the clip moved to a sibling folder"
mv "$clip" "$moved"
check "the program starts" start run2
win=$(dialog_window 20)
check "the missing files dialog opens at start-up" test -n "$win"
sleep 1
shot 2a-dialog
if pos=$(wait_blue_button highest "$win"); then
  click_at $pos
  check "Auto-Locate finds the clip by name, size and SHA-256" \
    wait_for_line "$work/run2.out" "Resolved loop.mp4 with verified hash: $moved" 20
  sleep 1
  shot 2b-located
  check "the row shows the clip as verified (no orange check or doubt line)" test "$(orange_in_list "$win")" -eq 0
  if pos=$(wait_blue_button lowest "$win"); then
    click_at $pos
    check "Apply stores the new path" bash -c "for i in \$(seq 1 100); do
      python3 -c 'import json,sys; sys.exit(0 if sys.argv[2] in json.load(open(sys.argv[1]))[\"values\"][\"schedule_data\"] else 1)' \
        '$store' '$moved' && exit 0; sleep 0.1; done; exit 1"
    sleep 1
    shot 2c-applied
  else
    check "the Apply button is on screen" false
  fi
else
  check "the Auto-Locate button is on screen" false
fi
check "the dialog has closed" test -z "$(dialog_window 1)"
stop
check "the stored scene names the new path" test "$(stored_path)" = "$moved"

echo "== 3. restarted after the relocation"
check "the program starts" start run3
check "no missing files dialog after the relocation" test -z "$(dialog_window 5)"
check "the program opens the clip from its new path" opens_file "$moved"
shot 3-restarted
stop

echo "== 4. a same-named file with other content"
mv "$moved" "$work/aside/loop.mp4"
python3 - "$work/aside/loop.mp4" "$moved" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for i in range(len(data) // 2, len(data) // 2 + 64):
    data[i] ^= 0xFF
open(sys.argv[2], "wb").write(data)
EOF
check "the impostor has the recorded size" test "$(stat -c %s "$moved")" = "$size"
write_store "$clip"
check "the program starts" start run4
win=$(dialog_window 20)
check "the missing files dialog opens at start-up" test -n "$win"
sleep 1
if pos=$(wait_blue_button highest "$win"); then
  click_at $pos
  check "Auto-Locate does not accept the impostor" \
    wait_for_line "$work/run4.out" "Found \"loop.mp4\" but hash does not match" 20
  sleep 1
  shot 4-not-verified
  check "the row shows the file with doubts (orange check and doubt line)" test "$(orange_in_list "$win")" -gt 20
  check "the search did not call it verified" bash -c "! grep -q 'with verified hash' '$work/run4.out'"
else
  check "the Auto-Locate button is on screen" false
fi
stop
check "the stored scene still names the old path" test "$(stored_path)" = "$clip"

echo "screenshots in $work/shots"
if [ "$failures" -gt 0 ]; then  # what the program said, for a run that cannot be repeated
  for f in "$XDG_DATA_HOME"/Korvanth\ LLC/Quorvel/logs/*/*.log "$work"/run*.out; do
    echo "--- $f"
    tail -n 30 "$f"
  done
fi
[ "$failures" -eq 0 ] && echo "all checks held" || echo "$failures check(s) failed"
exit $((failures > 0))
