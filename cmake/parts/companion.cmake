# The companion's pairing codes are drawn from libqrencode's module matrix.
pkg_check_modules(PALIMAR_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(palimar_core PUBLIC PkgConfig::PALIMAR_QRENCODE)
