# The GTK/WebKit desktop front end, linked into the programs only (the core never sees GTK).
pkg_check_modules(PALIMAR_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 keybinder-3.0 libnotify)
palimar_module(desktop palimar_app PkgConfig::PALIMAR_DESKTOP)
