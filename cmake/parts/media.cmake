# Media processing: the loop-extension benchmark and the atom-parser fuzz target. Their sources
# use the .cc extension so the app globs leave them out of app_core.

# Benchmark (not a test): extends a 10 s 1080p clip to six hours and compares with
# `ffmpeg -stream_loop`. Run: build/<preset>/out/bench_loop_extension [compare-seconds]
add_executable(bench_loop_extension EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/app/core/services/loop/tools/loop_benchmark.cc)
target_link_libraries(bench_loop_extension PRIVATE app_core qv_warnings)

# libFuzzer target, only with clang and QV_FUZZ; nothing at all otherwise.
if(QV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_mov_extender
    ${CMAKE_SOURCE_DIR}/app/core/services/loop/mov_extender.cpp
    ${CMAKE_SOURCE_DIR}/app/core/services/loop/tools/mov_extender_fuzz.cc)
  target_include_directories(fuzz_mov_extender PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_mov_extender PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(fuzz_mov_extender PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
