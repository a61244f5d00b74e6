# Benchmark of the program's start-up against a bare Qt Widgets window linked to the same
# libraries (bench/startup/). Built only on request:
#   cmake --build --preset dev --target bench_startup bench_bare_window quorvel
add_executable(bench_bare_window EXCLUDE_FROM_ALL bench/startup/bare_window.cpp)
# Every library the program loads at start (the host's and the main program's), loaded at exec.
target_link_libraries(bench_bare_window PRIVATE -Wl,--no-as-needed quorvel_host app_core qv_warnings)
add_executable(bench_startup EXCLUDE_FROM_ALL bench/startup/startup_bench.cpp)
target_link_libraries(bench_startup PRIVATE Qt6::Core qv_warnings)
add_dependencies(bench_startup bench_bare_window quorvel)
