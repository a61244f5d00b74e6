# Benchmark of the settings store's writes (not a test): GUI-thread time per setter call with a
# large store, and disk equal to memory after the flush. Build with `--target bench_prefs_write`
# and run build/<preset>/out/bench_prefs_write [store MB] [calls].
add_executable(bench_prefs_write EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/prefs/prefs_write_bench.cpp)
target_link_libraries(bench_prefs_write PRIVATE app_core qv_warnings)
