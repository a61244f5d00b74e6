# The short source revision the bug report's version text names, read when the build is
# configured. Only app/core/constants/source_revision.cpp sees it (and skips the precompiled
# header, whose flags it no longer shares).
execute_process(COMMAND git rev-parse --short HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE QV_SOURCE_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE QV_REV_RC)
if(NOT QV_REV_RC EQUAL 0 OR QV_SOURCE_REVISION STREQUAL "")
  set(QV_SOURCE_REVISION unknown)
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/core/constants/source_revision.cpp PROPERTIES
  COMPILE_DEFINITIONS "QV_SOURCE_REVISION=\"${QV_SOURCE_REVISION}\"" SKIP_PRECOMPILE_HEADERS ON)
