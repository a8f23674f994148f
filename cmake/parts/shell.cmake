# The GTK/WebKit desktop shell, linked into the program only (the core never sees GTK).
pkg_check_modules(PALIMAR_SHELL REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 keybinder-3.0 libnotify)
file(GLOB_RECURSE PALIMAR_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/shell/*.cpp)
add_library(palimar_shell STATIC ${PALIMAR_SHELL_SOURCES})
target_link_libraries(palimar_shell PUBLIC palimar_core PkgConfig::PALIMAR_SHELL)
target_compile_options(palimar_shell PRIVATE ${PALIMAR_WARNINGS})
