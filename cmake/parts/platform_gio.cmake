# GIO serves the opener, the trash and the session bus.
pkg_check_modules(PALIMAR_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(palimar_platform PUBLIC PkgConfig::PALIMAR_GIO)
