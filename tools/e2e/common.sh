# Helpers shared by the end-to-end scripts (sourced): the run's log and tally, screenshots and the
# X windows they look for, and an Xvfb of its own. The sourcing script sets `result_dir`, `passed` and `failed`.

log() { echo "[$(date -u +%H:%M:%S)] $*"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    log "PASS $what"
  else
    failed=$((failed + 1))
    log "FAIL $what"
  fi
}

shot() {  # shot NAME: the whole screen to RESULT_DIR/NAME.png
  import -window root "$result_dir/$1.png" 2>/dev/null
}
geometry_of() {  # "x y w h" of a window
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\1=/p')"
  echo "$X $Y $WIDTH $HEIGHT"
}
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1; }
wait_window() {  # wait_window TITLE SECONDS: the newest visible window with that title
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(visible_window "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_no_window() {  # wait_no_window TITLE SECONDS: no visible window with that title is left
  for _ in $(seq $(($2 * 10))); do
    [ -z "$(visible_window "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

# start_xvfb: an Xvfb of its own on $DISPLAY (display number $display_number), its pid in xvfb_pid
# and its log in $result_dir; a display already taken is refused rather than shared.
start_xvfb() {
  if [ -e "/tmp/.X11-unix/X$display_number" ]; then
    echo "display $DISPLAY is taken; pick another with -d"
    exit 2
  fi
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$result_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start"
  exit 2
}
