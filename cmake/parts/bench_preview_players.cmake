# Benchmark of the editor's preview players (not a test): four 1080p30 players drawn into a
# canvas; frames per second per box, CPU cores and peak memory.
add_executable(bench_preview_players EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/preview_players/preview_players_bench.cpp)
target_link_libraries(bench_preview_players PRIVATE app_core qv_warnings)
