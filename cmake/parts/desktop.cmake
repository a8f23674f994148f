# The GTK/WebKit desktop front end, linked into the programs only (the core never sees GTK).
pkg_check_modules(PALIMAR_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 keybinder-3.0 libnotify)
file(GLOB_RECURSE PALIMAR_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
add_library(palimar_desktop STATIC ${PALIMAR_DESKTOP_SOURCES})
target_link_libraries(palimar_desktop PUBLIC palimar_core PkgConfig::PALIMAR_DESKTOP)
target_compile_options(palimar_desktop PRIVATE ${PALIMAR_WARNINGS})
