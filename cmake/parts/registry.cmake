# The project registry moves project folders to the desktop trash through GIO; the
# platform layer links GIO already when its part is present.
if(NOT TARGET PkgConfig::PALIMAR_GIO AND NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(palimar_platform PUBLIC PkgConfig::GIO)
endif()
