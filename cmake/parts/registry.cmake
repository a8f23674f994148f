# The project registry moves project folders to the desktop trash through GIO.
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()
target_link_libraries(palimar_core PUBLIC PkgConfig::GIO)
