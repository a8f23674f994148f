# The desktop program with a test hook, and the suite that drives it under Xvfb. Test-only.
if(NOT BUILD_TESTING)
  return()
endif()
add_executable(palimar-desktop-test ${CMAKE_SOURCE_DIR}/tools/desktop_test/main.cpp)
target_link_libraries(palimar-desktop-test PRIVATE palimar_desktop)
target_compile_options(palimar-desktop-test PRIVATE ${PALIMAR_WARNINGS})

enable_testing()
add_test(NAME desktop_xvfb_tests
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/desktop_test.sh
                 $<TARGET_FILE:palimar-desktop-test> ${CMAKE_BINARY_DIR}/desktop-artifacts)
set_tests_properties(desktop_xvfb_tests PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE ENVIRONMENT "TZ=Asia/Shanghai"
                     LABELS "desktop")
add_test(NAME desktop_tray_tests
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/tray_test.sh
                 $<TARGET_FILE:palimar-desktop-test>)
set_tests_properties(desktop_tray_tests PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS "desktop")
