# The IDE input helper: a small program beside norvane that types a task into an IDE's chat
# box through the desktop's accessibility bus. With the tests comes a tiny GTK window for
# it to type into, and the suite that drives both under Xvfb.
pkg_check_modules(PALIMAR_IDE_INPUT REQUIRED IMPORTED_TARGET atspi-2 gtk+-3.0)
add_executable(palimar-ide-input ${CMAKE_SOURCE_DIR}/tools/ide_input/main.cpp)
target_link_libraries(palimar-ide-input PRIVATE palimar_core PkgConfig::PALIMAR_IDE_INPUT)
target_compile_options(palimar-ide-input PRIVATE ${PALIMAR_WARNINGS})
include(GNUInstallDirs)
install(TARGETS palimar-ide-input RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT BUILD_TESTING)
  return()
endif()
add_executable(palimar-ide-test-window ${CMAKE_SOURCE_DIR}/tools/ide_input/test_window.cpp)
target_link_libraries(palimar-ide-test-window PRIVATE PkgConfig::PALIMAR_IDE_INPUT)
target_compile_options(palimar-ide-test-window PRIVATE ${PALIMAR_WARNINGS})

enable_testing()
add_test(NAME desktop_ide_input_tests
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/ide_input_test.sh
                 $<TARGET_FILE:palimar-ide-input> $<TARGET_FILE:palimar-ide-test-window>)
set_tests_properties(desktop_ide_input_tests PROPERTIES TIMEOUT 240 LABELS "desktop")
