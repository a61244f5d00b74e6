#!/usr/bin/env bash
# A server and a client of network sync as two machines on this one: each `quorvel` runs in a
# network namespace of its own (a veth pair between them, broadcast on their subnet), with its own
# per-user folders and its own Xvfb display. Both go live by themselves (Auto Go Live) on an
# interval schedule of two 1080p30 clips whose frame numbers are burnt in (ffmpeg drawtext and a
# row of boxes, bench/bench_sync_frames.cpp). Then bench_sync_frames cues the server (Right and Left
# on its output window), has the client go live again while the server plays, and has the server go
# live again while the client plays; after each it reads both screens at the same instant and
# reports how long the client took to show the server's frame. With -u it also takes the link
# down: across one of the client's 30 s clock refreshes, with a cue on the server halfway through,
# and measures from the moment the link is up again. The client's decoder rebuilds and stall
# verdicts are counted from its log. With -a the clips beep every 0.5 s and the client plays their
# sound into a PulseAudio of its own (a null sink), recorded from before the events to the end and
# read by beep_report.py: how evenly the beeps came through the events. Needs root (ip netns),
# iproute2, Xvfb, xdotool, ffmpeg, python3 (with -a pulseaudio and parec), and the bench built:
# cmake --build --preset ci --target bench_sync_frames quorvel app
#
# Usage: tools/e2e/sync_frames_run.sh [-b OUT_DIR] [-x PROGRAM] [-d DISPLAY] [-o RESULT_DIR] [-m MEDIA_DIR]
#                                     [-c CUES] [-g CLIENT_GO_LIVES] [-s SERVER_GO_LIVES] [-w WINDOW_S]
#                                     [-u OUTAGES] [-l LINK_DOWN_S] [-L BUSY_LOOPS] [-a] [-t]
#   OUT_DIR    the build's output folder with quorvel and bench_sync_frames (default build/ci/out)
#   PROGRAM    the program to run, when not OUT_DIR/quorvel (a copy beside data/app.so under a
#              name of its own is safe from a `pkill quorvel` elsewhere on a shared machine)
#   DISPLAY    the server's Xvfb display number; the client takes the next (default 171)
#   RESULT_DIR logs, the sample series and the summary (default a new folder under /tmp)
#   MEDIA_DIR  where the clips are made, or found from an earlier run (default /tmp/quorvel-sync-frames-media)
#   CUES, CLIENT_GO_LIVES, SERVER_GO_LIVES, OUTAGES  how many of each event (default 10, 3, 2, 0)
#   WINDOW_S   seconds sampled after each event (default 20)
#   LINK_DOWN_S  how long each outage keeps the client's link down (default 20, at least 16: the
#              refresh it covers starts 5 s after the link goes down and gives up 10 s later)
#   BUSY_LOOPS processes spinning on the processor from just before the events to the end of the
#              run, a machine short of processor time (default 0); ended with the run
#   -a         the clips have sound (a 60 ms beep every 0.5 s), which the client plays and records
#              to RESULT_DIR/client_sound.wav
#   -t         no events: the client's heads-up window opens, the server stops its show (Escape on
#              its output window) and goes on announcing itself; the client's screen, its main
#              window and heads-up window raised, is taken 15, 40 and 80 s later
#              (RESULT_DIR/client_stopped_<s>s.png)
# Exit status 0 when the run went through (the figures are the result, not a pass or fail).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out_dir="$repo/build/ci/out"
display_number=171
result_dir=""
media_dir=/tmp/quorvel-sync-frames-media
cues=10
client_go_lives=3
server_go_lives=2
outages=0
link_down_s=20
window_s=20
busy_loops=0
sound=0
stop_show=0
program=""
while getopts "b:x:d:o:m:c:g:s:w:u:l:L:at" opt; do
  case $opt in
    b) out_dir=$(cd "$OPTARG" && pwd) ;;
    x) program=$OPTARG ;;
    d) display_number=$OPTARG ;;
    o) result_dir=$OPTARG ;;
    m) media_dir=$OPTARG ;;
    c) cues=$OPTARG ;;
    g) client_go_lives=$OPTARG ;;
    s) server_go_lives=$OPTARG ;;
    w) window_s=$OPTARG ;;
    u) outages=$OPTARG ;;
    l) link_down_s=$OPTARG ;;
    L) busy_loops=$OPTARG ;;
    a) sound=1 ;;
    t) stop_show=1 ;;
    *) sed -n '2,41p' "$0"; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "network namespaces need root"; exit 2; }
[ -z "$result_dir" ] && result_dir=$(mktemp -d /tmp/quorvel-sync-frames.XXXXXX)
mkdir -p "$result_dir" "$media_dir"
result_dir=$(cd "$result_dir" && pwd)
[ -z "$program" ] && program="$out_dir/quorvel"
bench="$out_dir/bench_sync_frames"
[ -x "$program" ] || { echo "no program at $program"; exit 2; }
[ -x "$bench" ] || { echo "no benchmark at $bench (cmake --build --preset ci --target bench_sync_frames)"; exit 2; }

server_display=":$display_number"
client_display=":$((display_number + 1))"
ns_server=qvsf-server
ns_client=qvsf-client
subnet=10.213.7
pids=()      # the two programs, ended first
screens=()   # their X servers, ended last
busy=()      # the busy loops, ended before the programs
sound_pids=()  # the client's sound server and its recorder, ended after the programs

log() { echo "[$(date -u +%H:%M:%S)] $*"; }
cleanup() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for _ in $(seq 50); do
    local any=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && any=1; done
    [ $any -eq 0 ] && break
    sleep 0.2
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in "${sound_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${screens[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$ns_server" 2>/dev/null
  ip netns del "$ns_client" 2>/dev/null
}
trap cleanup EXIT

# ---- Two machines: a namespace each, a veth pair between them ----
for ns in "$ns_server" "$ns_client"; do
  ip netns list | grep -qw "$ns" && { echo "namespace $ns exists (an earlier run?); ip netns del $ns"; exit 2; }
done
ip netns add "$ns_server" && ip netns add "$ns_client" || exit 2
ip link add qvsf-s type veth peer name qvsf-c || exit 2
ip link set qvsf-s netns "$ns_server" && ip link set qvsf-c netns "$ns_client" || exit 2
ip -n "$ns_server" addr add "$subnet.1/24" brd "$subnet.255" dev qvsf-s
ip -n "$ns_client" addr add "$subnet.2/24" brd "$subnet.255" dev qvsf-c
for ns in "$ns_server" "$ns_client"; do
  ip -n "$ns" link set lo up
done
ip -n "$ns_server" link set qvsf-s up
ip -n "$ns_client" link set qvsf-c up

# ---- Screens ----
for d in "$server_display" "$client_display"; do
  [ -e "/tmp/.X11-unix/X${d#:}" ] && { echo "display $d is taken; pick another with -d"; exit 2; }
  Xvfb "$d" -screen 0 1920x1080x24 -nolisten tcp >"$result_dir/xvfb${d#:}.log" 2>&1 &
  screens+=($!)
done
for d in "$server_display" "$client_display"; do
  for _ in $(seq 50); do DISPLAY=$d xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  DISPLAY=$d xdpyinfo >/dev/null 2>&1 || { echo "Xvfb $d did not start"; exit 2; }
done

# ---- Clips: 60 s of 1080p30, every frame a key frame (as the transcode presets make them) ----
frames=1800
make_clip() {  # make_clip FILE CLIP_NUMBER
  [ -s "$1" ] && return 0
  local audio=()
  [ $sound -eq 1 ] && audio=(-f lavfi -i "aevalsrc='if(lt(mod(t\,0.5)\,0.06)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:c=stereo:d=60"
    -c:a aac -b:a 128k)
  local f="drawbox=x=0:y=0:w=770:h=80:color=black:t=fill" i
  for i in $(seq 0 11); do
    f="$f,drawbox=x=$((20 + i * 50)):y=20:w=40:h=40:color=white:t=fill:enable='eq(mod(floor(n/$((1 << i))),2),1)'"
  done
  [ $(($2 & 1)) -ne 0 ] && f="$f,drawbox=x=620:y=20:w=40:h=40:color=white:t=fill"
  [ $(($2 & 2)) -ne 0 ] && f="$f,drawbox=x=670:y=20:w=40:h=40:color=white:t=fill"
  f="$f,drawbox=x=720:y=20:w=40:h=40:color=white:t=fill"
  f="$f,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='$2 %{frame_num}'"
  f="$f:fontsize=180:fontcolor=white:box=1:boxcolor=black:x=(w-tw)/2:y=(h-th)/2"
  log "making $1"
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "${audio[@]:0:4}" -frames:v $frames -vf "$f" \
    -c:v libx264 -preset veryfast -crf 28 -g 1 -keyint_min 1 -pix_fmt yuv420p "${audio[@]:4}" "$1.part.mp4" &&
    mv "$1.part.mp4" "$1"
}
clip_suffix=""
[ $sound -eq 1 ] && clip_suffix="-beep"
clip1="$media_dir/clip1$clip_suffix.mp4"
clip2="$media_dir/clip2$clip_suffix.mp4"
make_clip "$clip1" 1 || exit 2
make_clip "$clip2" 2 || exit 2

# ---- Per-user folders and stores: the server role, and a client that reconnects to it ----
server_uuid=6f1c2a9e-3b7d-4c55-9a0e-5d2f8b7c1e01
mkdir -p "$result_dir/server" "$result_dir/client"
store() {  # store ROOT ARGS...
  local root=$1
  shift
  mkdir -p "$root/data/Korvanth LLC/Quorvel" "$root/config" "$root/cache" "$root/runtime"
  chmod 700 "$root/runtime"
  python3 "$here/make_store.py" "$root/data/Korvanth LLC/Quorvel/quorvel_preferences.json" --mode interval \
    --first "$clip1" --second "$clip2" --auto-go-live fullscreen "$@"
}
client_audio=()
[ $sound -eq 1 ] && client_audio=(--audio)
store "$result_dir/server" --set network_sync_mode=server --set instance_uuid=$server_uuid || exit 2
store "$result_dir/client" --set network_sync_mode=client --set last_server_uuid=$server_uuid \
  --set last_server_name=Stage --set last_server_ip=$subnet.1 "${client_audio[@]}" || exit 2

# ---- The client's sound: a PulseAudio of its own whose only sink records nothing by itself ----
pulse_dir="$result_dir/pulse"
client_sound=()
if [ $sound -eq 1 ]; then
  mkdir -p "$pulse_dir"
  HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir" PULSE_RUNTIME_PATH="$pulse_dir" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no -L "module-null-sink sink_name=client rate=48000" \
    -L "module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1" >"$result_dir/pulse.log" 2>&1 &
  sound_pids+=($!)
  for _ in $(seq 50); do PULSE_SERVER="unix:$pulse_dir/native" pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  PULSE_SERVER="unix:$pulse_dir/native" pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start"; exit 2; }
  client_sound=(PULSE_SERVER="unix:$pulse_dir/native")
fi

start() {  # start NAMESPACE NAME DISPLAY [VARIABLE=VALUE ...]
  local root="$result_dir/$2" ns=$1 display=$3
  shift 3
  ip netns exec "$ns" env DISPLAY="$display" QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1 "$@" \
    XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" QUORVEL_SYNC_BROADCAST="$subnet.255" "$program" >"$root.out" 2>&1 &
  pids+=($!)
}
file_log() { cat "$result_dir/$1/data/Korvanth LLC/Quorvel"/logs/*/*.log 2>/dev/null; }
wait_log() {  # wait_log NAME TEXT SECONDS
  for _ in $(seq $(($3 * 5))); do
    file_log "$1" | grep -q -- "$2" && return 0
    sleep 0.2
  done
  return 1
}
live_window() { DISPLAY=$1 xdotool search --onlyvisible --name '^Quorvel Live$' 2>/dev/null | tail -1; }

log "starting the server and the client"
start "$ns_server" server "$server_display"
start "$ns_client" client "$client_display" "${client_sound[@]}"
wait_log server "Go Live started" 90 || { echo "the server did not go live"; exit 1; }
wait_log client "Go Live started" 90 || { echo "the client did not go live"; exit 1; }
wait_log client "Connected to server" 60 || { echo "the client did not connect"; exit 1; }
sleep 10

# ---- The server stops its show while the client plays on ----
if [ $stop_show -eq 1 ]; then
  main_of() { DISPLAY=$1 xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | tail -1; }
  DISPLAY=$client_display xdotool windowfocus --sync "$(main_of $client_display)" key ctrl+shift+h
  wait_log client "HUD data received" 30 || log "the heads-up window did not report its data"
  sleep 5
  log "the server stops its show"
  DISPLAY=$server_display xdotool windowfocus --sync "$(live_window $server_display)" key Escape
  stopped_at=$(date +%s)
  for at in 15 40 80; do
    sleep $((stopped_at + at - $(date +%s)))
    # The output window covers the screen: the main window (its status bar), then the heads-up
    # window above it.
    DISPLAY=$client_display xdotool windowraise "$(main_of $client_display)"
    hud=$(DISPLAY=$client_display xdotool search --onlyvisible --name '^Quorvel HUD$' 2>/dev/null | tail -1)
    [ -n "$hud" ] && DISPLAY=$client_display xdotool windowraise "$hud"
    sleep 1
    DISPLAY=$client_display import -window root "$result_dir/client_stopped_${at}s.png" 2>/dev/null
    log "client's screen $at s after the server stopped: client_stopped_${at}s.png"
  done
  exit 0
fi

# ---- The events, as commands the benchmark runs ----
events="$result_dir/events.sh"
cat >"$events" <<EOF
#!/usr/bin/env bash
# events.sh cue KEY | client-go-live | server-go-live | outage KEY
live_window() { DISPLAY=\$1 xdotool search --onlyvisible --name '^Quorvel Live\$' 2>/dev/null | tail -1; }
main_window() { DISPLAY=\$1 xdotool search --onlyvisible --name '^Quorvel\$' 2>/dev/null | tail -1; }
# restart_live DISPLAY: Escape on the output window, then Go Live (Beginning); it returns as the
# menu entry is chosen, the moment the measurement counts from.
restart_live() {
  local w m x y width height
  w=\$(live_window \$1)
  [ -n "\$w" ] && DISPLAY=\$1 xdotool windowfocus --sync "\$w" key Escape
  for _ in \$(seq 100); do [ -z "\$(live_window \$1)" ] && break; sleep 0.1; done
  sleep 3
  m=\$(main_window \$1)
  eval "\$(DISPLAY=\$1 xdotool getwindowgeometry --shell "\$m" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  DISPLAY=\$1 xdotool mousemove --sync \$((x + width - 63)) \$((y + height - 55)) click 1
  sleep 0.7
  DISPLAY=\$1 xdotool key Down Down Return
}
# The client's clock syncs so far (the first, and the refreshes that found the server).
clock_syncs() {
  cat "$result_dir/client/data/Korvanth LLC/Quorvel"/logs/*/*.log 2>/dev/null |
    grep -cE "Clock offset refreshed|Initial clock sync complete"
}
# outage KEY: after the client's next clock refresh, its link goes down 25 s later, so that the
# refresh after that (30 s on) finds no server; KEY cues the server halfway through; the command
# returns as the link comes up again, the moment the measurement counts from.
outage() {
  local n
  n=\$(clock_syncs)
  for _ in \$(seq 400); do [ "\$(clock_syncs)" -gt "\$n" ] && break; sleep 0.1; done
  sleep 25
  ip -n $ns_client link set qvsf-c down
  echo "[\$(date -u +%H:%M:%S)] link down" >&2
  sleep \$(($link_down_s / 2))
  DISPLAY=$server_display xdotool windowfocus --sync "\$(live_window $server_display)" key "\$1"
  sleep \$(($link_down_s - $link_down_s / 2))
  ip -n $ns_client link set qvsf-c up
  echo "[\$(date -u +%H:%M:%S)] link up" >&2
}
case \$1 in
  cue) DISPLAY=$server_display xdotool windowfocus --sync "\$(live_window $server_display)" key "\$2" ;;
  outage) outage "\$2" ;;
  client-go-live) restart_live $client_display ;;
  server-go-live) restart_live $server_display ;;
esac
EOF
chmod +x "$events"
args=()
key=Right
for i in $(seq "$cues"); do
  args+=("cue$i=$events cue $key")
  [ $key = Right ] && key=Left || key=Right
done
for i in $(seq "$outages"); do
  args+=("outage$i=$events outage $key")
  [ $key = Right ] && key=Left || key=Right
done
for i in $(seq "$client_go_lives"); do args+=("client-live$i=$events client-go-live"); done
for i in $(seq "$server_go_lives"); do args+=("server-live$i=$events server-go-live"); done

count() { file_log client | grep -c -- "$1"; }
stalls_before=$(count "Decoder stall detected")
rebuilds_before=$(count "Rebuilding live decoders")
if [ "$busy_loops" -gt 0 ]; then
  for _ in $(seq "$busy_loops"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  log "$busy_loops busy loops running"
  sleep 20
fi
if [ $sound -eq 1 ]; then
  PULSE_SERVER="unix:$pulse_dir/native" parec -d client.monitor --file-format=wav --rate=48000 --channels=1 \
    "$result_dir/client_sound.wav" &
  sound_pids+=($!)
fi
log "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --server "$server_display" --client "$client_display" --window "$window_s" --frames $frames \
  --series "$result_dir/series.tsv" "${args[@]}" | tee "$result_dir/summary.txt"
log "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
busy=()
if [ $sound -eq 1 ]; then
  kill "${sound_pids[1]}" 2>/dev/null
  wait "${sound_pids[1]}" 2>/dev/null
  python3 "$here/beep_report.py" "$result_dir/client_sound.wav" | tee -a "$result_dir/summary.txt"
fi
{
  echo "client stall verdicts: $(($(count "Decoder stall detected") - stalls_before))"
  echo "client decoder rebuilds: $(($(count "Rebuilding live decoders") - rebuilds_before))"
  echo "client clock syncs: $(count "Initial clock sync complete") initial, $(count "Clock offset refreshed") refreshes"
} | tee -a "$result_dir/summary.txt"
log "logs, series and summary in $result_dir"
