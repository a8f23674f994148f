# The desktop program's pages under Xvfb: drops, attachment previews and the window's
# theme, driven with a drag source of our own. Test-only.
if(NOT BUILD_TESTING)
  return()
endif()
add_executable(palimar-drag-source ${CMAKE_SOURCE_DIR}/tools/desktop_test/drag_source.cpp)
target_link_libraries(palimar-drag-source PRIVATE PkgConfig::PALIMAR_DESKTOP)
target_compile_options(palimar-drag-source PRIVATE ${PALIMAR_WARNINGS})

enable_testing()
add_test(NAME desktop_page_xvfb_tests
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/page_test.sh
                 $<TARGET_FILE:palimar-desktop-test> $<TARGET_FILE:palimar-drag-source>
                 ${CMAKE_BINARY_DIR}/desktop-artifacts/page)
set_tests_properties(desktop_page_xvfb_tests PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE LABELS "desktop")
