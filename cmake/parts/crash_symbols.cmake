# Crash records name their frames: the compiler runtime's callback demangler (static libsupc++)
# demangles without allocating, so it can run inside a fatal signal handler. Without it the
# records keep the mangled names.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libsupc++.a
  OUTPUT_VARIABLE QV_SUPCXX_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(QV_SUPCXX_ARCHIVE AND IS_ABSOLUTE "${QV_SUPCXX_ARCHIVE}" AND EXISTS "${QV_SUPCXX_ARCHIVE}")
  target_link_libraries(app_core PUBLIC "${QV_SUPCXX_ARCHIVE}")
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/core/services/crash_stack.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS QV_HAVE_DEMANGLE_CALLBACK)
endif()
