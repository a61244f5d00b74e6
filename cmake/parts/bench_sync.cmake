# Network sync simulation benchmark (not a test). Build with `--target bench_sync` and run
# build/<preset>/out/bench_sync; its options are listed at the top of its source.
add_executable(bench_sync EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/bench_sync/bench_sync.cpp)
target_link_libraries(bench_sync PRIVATE app_core qv_warnings)
