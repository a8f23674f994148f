# The program itself, and what `cmake --install` puts in place for a user: the program,
# the helper programs it expects beside itself (the tool-use guard), its desktop entry and
# its icon (the page is compiled into the program, so nothing else is needed).
add_executable(norvane ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(norvane PRIVATE palimar_desktop)
target_compile_options(norvane PRIVATE ${PALIMAR_WARNINGS})

include(GNUInstallDirs)
install(TARGETS norvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET palimar-guard)
  install(TARGETS palimar-guard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/norvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/scalable/apps/norvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
