# Benchmark of seamless looping (not a test): plays a generated clip in a loop through the real
# decoder and reports the frame intervals at the loop boundaries.
add_executable(bench_video_loop EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/video_loop_bench/video_loop_bench.cpp)
target_link_libraries(bench_video_loop PRIVATE quorvel_host qv_warnings)
