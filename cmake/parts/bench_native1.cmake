# Benchmark of the output windows: time from showForDisplay to the first presented frame, and
# the frame pacing of two windows over 10 s. Run it on the X display (xvfb-run for headless).
add_executable(bench_live_output EXCLUDE_FROM_ALL bench/native1/live_output_bench.cpp)
target_link_libraries(bench_live_output PRIVATE quorvel_host qv_warnings)
