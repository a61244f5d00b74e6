# Fuzz targets under fuzz/, one per reader of untrusted bytes: the schedule JSON reader, the
# configuration file reader, the sync protocol's datagram reader and the MP4/MOV atom parser of the
# loop extension; seeds in fuzz/corpus/<target without "fuzz_">.
#
# With clang and QV_FUZZ on they are libFuzzer programs. Example:
#   cmake --preset asan -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_TESTS=OFF
#   cmake --build build/fuzz --target fuzz_schedule_json fuzz_config_reader fuzz_sync_message fuzz_mov_extender
#   build/fuzz/out/fuzz_sync_message -runs=200000 fuzz/corpus/sync_message
# Otherwise, in every build with tests, the same targets are linked against the main program's
# core with a plain driver (fuzz/replay_main.cpp) and run over their seed corpora as tests (label
# "fuzz"), so that every target keeps building and what the fuzzer once found stays found.
set(QV_FUZZ_TARGETS fuzz_schedule_json fuzz_config_reader fuzz_sync_message fuzz_mov_extender)
if(NOT QV_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  if(QV_TESTS)
    enable_testing()
    foreach(name ${QV_FUZZ_TARGETS})
      add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(${name} PRIVATE app_core qv_warnings)
      string(REPLACE "fuzz_" "" corpus ${name})
      add_test(NAME ${name}_corpus COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus})
      set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endforeach()
  endif()
  return()
endif()

# The schedule and configuration readers and what they reach, compiled on their own so a fuzz
# build needs no more of the program than this.
file(GLOB QV_FUZZ_READERS_SRC CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/core/models/*.cpp
  ${CMAKE_SOURCE_DIR}/app/core/migrations/*.cpp
  ${CMAKE_SOURCE_DIR}/app/core/preferences/*.cpp)
list(APPEND QV_FUZZ_READERS_SRC ${CMAKE_SOURCE_DIR}/app/core/services/configuration_service.cpp
  ${CMAKE_SOURCE_DIR}/app/core/services/file_log_service.cpp
  ${CMAKE_SOURCE_DIR}/app/core/services/file_resolution_service.cpp
  ${CMAKE_SOURCE_DIR}/app/core/services/file_hash_service.cpp
  ${CMAKE_SOURCE_DIR}/app/core/utils/bounded_json.cpp)

add_library(qv_fuzz_readers STATIC ${QV_FUZZ_READERS_SRC})
target_include_directories(qv_fuzz_readers PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(qv_fuzz_readers PUBLIC -fsanitize=fuzzer-no-link)
target_link_libraries(qv_fuzz_readers PUBLIC quorvel_engine Qt6::Core Qt6::Gui QCoro6::Core nlohmann_json::nlohmann_json)

foreach(name fuzz_schedule_json fuzz_config_reader)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(${name} PRIVATE qv_fuzz_readers)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()

add_executable(fuzz_sync_message ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sync_message.cpp
  ${CMAKE_SOURCE_DIR}/app/core/sync/sync_message.cpp)
target_include_directories(fuzz_sync_message PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(fuzz_sync_message PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(fuzz_sync_message PRIVATE quorvel_engine Qt6::Core)
target_link_options(fuzz_sync_message PRIVATE -fsanitize=fuzzer)

# The atom parser needs nothing but its own files (mov_*.cpp).
file(GLOB QV_FUZZ_MOV_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/core/services/loop/mov_*.cpp)
add_executable(fuzz_mov_extender ${QV_FUZZ_MOV_SRC} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_mov_extender.cpp)
target_include_directories(fuzz_mov_extender PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(fuzz_mov_extender PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
target_link_options(fuzz_mov_extender PRIVATE -fsanitize=fuzzer,address,undefined)
