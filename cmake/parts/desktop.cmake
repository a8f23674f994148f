# The GTK/WebKit desktop front end, linked into the programs only (the core never sees GTK).
pkg_check_modules(PALIMAR_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 keybinder-3.0 libnotify)
palimar_module(desktop palimar_app PkgConfig::PALIMAR_DESKTOP)

# WebKit's speech voice binds about 31,000 of its own symbols as it is loaded, each after a
# search through the libraries before it in the load order (some 80): more than a third of
# the dynamic loader's work at the program's start. Named first among the program's
# libraries, it is found at once (desktop/web_process_start.h does the same for WebKit's
# helper processes). Where WebKit comes without it, nothing is named.
find_library(PALIMAR_SPEECH_VOICE NAMES libflite_cmu_time_awb.so.1)
if(PALIMAR_SPEECH_VOICE)
  target_link_options(palimar_desktop INTERFACE
    "LINKER:--push-state,--no-as-needed" "${PALIMAR_SPEECH_VOICE}" "LINKER:--pop-state")
endif()
