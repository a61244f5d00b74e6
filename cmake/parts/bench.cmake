# Benchmarks (not tests, not built by default): each is its own program under bench/, built with
# `cmake --build --preset <preset> --target <name>` and run from build/<preset>/out/. Their
# options are listed at the top of each source.

# Output windows: time from showForDisplay to the first presented frame, and the frame pacing of
# two windows over 10 s. Runs on the X display (xvfb-run for headless).
add_executable(bench_live_output EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_live_output.cpp)
target_link_libraries(bench_live_output PRIVATE quorvel_host qv_warnings)

# Seamless looping: plays a generated clip in a loop through the real decoder and reports the
# frame intervals at the loop boundaries.
add_executable(bench_video_loop EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_video_loop.cpp)
target_link_libraries(bench_video_loop PRIVATE quorvel_host qv_warnings)

# Loop extension: extends a 10 s 1080p clip to six hours and compares with
# `ffmpeg -stream_loop`.
add_executable(bench_loop_extension EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_loop_extension.cpp)
target_link_libraries(bench_loop_extension PRIVATE app_core qv_warnings)

# Network sync: a server and a client over a simulated link on virtual time.
add_executable(bench_sync EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_sync.cpp)
target_link_libraries(bench_sync PRIVATE app_core qv_warnings)

# Settings store: GUI-thread time per setter call with a large store, and disk equal to memory
# after the flush.
add_executable(bench_prefs_write EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_prefs_write.cpp)
target_link_libraries(bench_prefs_write PRIVATE app_core qv_warnings)

# Start-up: from exec to the main window shown and idle, beside a bare Qt Widgets window linked
# to the same libraries (bench_bare_window, the yardstick). Built with
#   cmake --build --preset dev --target bench_startup bench_bare_window quorvel
add_executable(bench_bare_window EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_bare_window.cpp)
# Every library the program loads at start (the host's and the main program's), loaded at exec.
target_link_libraries(bench_bare_window PRIVATE -Wl,--no-as-needed quorvel_host app_core qv_warnings)
add_executable(bench_startup EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE Qt6::Core qv_warnings)
add_dependencies(bench_startup bench_bare_window quorvel)

# The editor's preview players: four 1080p30 players drawn into a canvas; frames per second per
# box, CPU cores and peak memory.
add_executable(bench_preview_players EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_preview_players.cpp)
target_link_libraries(bench_preview_players PRIVATE app_core qv_warnings)

# The live run of the whole program (the host's window with data/app.so beside it): Go Live to
# the first presented frame, and live scene changes between two videos, from the screen read back
# from the X server at 600 Hz (its own connection to it) and from the output window's presented
# frames. Built with
#   cmake --build --preset ci --target bench_live_run quorvel app
add_executable(bench_live_run EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_live_run.cpp)
target_link_libraries(bench_live_run PRIVATE quorvel_host xcb qv_warnings)
add_dependencies(bench_live_run quorvel app)

# Short looping clips on the live output of the whole program, one scene per clip: what the
# watchdog makes of each (recoveries, rebuilds, its warnings) from the program's logs, with the
# load. Built with
#   cmake --build --preset ci --target bench_short_loops quorvel app
add_executable(bench_short_loops EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_short_loops.cpp)
target_link_libraries(bench_short_loops PRIVATE quorvel_host qv_warnings)
add_dependencies(bench_short_loops quorvel app)

# A long live run of the whole program and its memory: video scenes cued every 2-3 s and edited
# every 30 s for an hour; resident memory, malloc's arenas and the threads each minute with the
# load, idle before and after. Built with
#   cmake --build --preset ci --target bench_live_soak quorvel app
add_executable(bench_live_soak EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_live_soak.cpp)
target_link_libraries(bench_live_soak PRIVATE quorvel_host qv_warnings)
add_dependencies(bench_live_soak quorvel app)

# Live playback cost: one and two 1080p30 outputs of the live output beside the mpv executable
# (Debian's `mpv`, installed by hand for this benchmark only) in the same run: cores, resident
# memory, frames shown. Runs on the X display.
add_executable(bench_playback_cost EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_playback_cost.cpp)
target_link_libraries(bench_playback_cost PRIVATE quorvel_host Qt6::Network qv_warnings)
# --program runs the whole program (data/app.so beside the executable) as the live output.
add_dependencies(bench_playback_cost quorvel app)

# Content server: one large file over loopback with the content import client and with curl;
# throughput and the server's resident memory.
add_executable(bench_content_server EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_content_server.cpp)
target_link_libraries(bench_content_server PRIVATE app_core qv_warnings)

# The schedule panel with 500 scenes in each mode: building it, selecting all, reordering a card.
add_executable(bench_schedule_panel EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_schedule_panel.cpp)
target_link_libraries(bench_schedule_panel PRIVATE app_core qv_warnings)

# Content server against slow request heads from admitted addresses: an admitted client's wait
# for its manifest while ten other admitted addresses hold 16 never-ending request heads each.
add_executable(bench_content_slow_heads EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_content_slow_heads.cpp)
target_link_libraries(bench_content_slow_heads PRIVATE app_core qv_warnings)

# Content server under hostile load: an admitted client's latency and throughput with and without
# 1,100 idle and 40 slow connections from a never-admitted address, for the content server
# (libmicrohttpd) beside cpp-httplib with the same guards and cpp-httplib as it was used before.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
if(HTTPLIB_FOUND)
  add_executable(bench_content_hostile EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_content_hostile.cpp)
  target_link_libraries(bench_content_hostile PRIVATE app_core PkgConfig::HTTPLIB qv_warnings)
endif()

# Two machines in lockstep, measured from their screens: the server's and the client's X displays
# grabbed at the same instant after each cue or Go Live, the frame read from a code burnt into the
# clips (tools/e2e/sync_frames_run.sh sets up the two instances in network namespaces and runs it).
find_library(QV_X11_LIBRARY X11)
if(QV_X11_LIBRARY)
  add_executable(bench_sync_frames EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_sync_frames.cpp)
  target_link_libraries(bench_sync_frames PRIVATE ${QV_X11_LIBRARY} qv_warnings)
endif()

# Content import: one large file from the program's content server (a child process, with the
# sync server role) imported through the main window's steps (admission, manifest, names, the
# download through the content import dialog with the file's sync apart), each timed, beside
# `curl -o` of the same URL; seconds, throughput, the load average and the server's resident memory.
add_executable(bench_content_import EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_content_import.cpp)
target_link_libraries(bench_content_import PRIVATE app_core qv_warnings)

# Local sync of a two-video scene in independent mode (clips with a key frame every 250 frames):
# the live display control, surface, channel and the host's output windows with their decoders as
# the program runs them, two displays side by side; the frames each output window presents, read
# from a code burnt into the clips. Runs on an X display 3840x1080.
add_executable(bench_local_sync EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_local_sync.cpp)
target_link_libraries(bench_local_sync PRIVATE app_core quorvel_host qv_warnings)

# The GL driver's disk shader cache at the start of a show: exec to the main window, Go Live to
# the first frame of a picture, cues to an SVG drawing and a video, with the cache off (the
# program's choice), on and empty, on and filled; each run a fresh process of the whole program.
# Built with
#   cmake --build --preset ci --target bench_driver_cache quorvel app
add_executable(bench_driver_cache EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bench_driver_cache.cpp)
target_link_libraries(bench_driver_cache PRIVATE quorvel_host xcb qv_warnings)
add_dependencies(bench_driver_cache quorvel app)
