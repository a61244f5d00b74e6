# Files the program shows (the logo), compiled into the main program as Qt resources under
# ":/assets/".
qt_add_resources(app_core quorvel_assets PREFIX "/" BASE ${CMAKE_SOURCE_DIR}
  FILES ${CMAKE_SOURCE_DIR}/assets/logo-white.svg)
