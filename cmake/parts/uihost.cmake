# The test host: the real dispatcher behind a loopback HTTP bridge, without a window
# system. Built with the tests, never installed.
if(NOT BUILD_TESTING)
  return()
endif()
file(GLOB UIHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/uihost/*.cpp)
add_executable(palimar-uihost ${UIHOST_SOURCES})
target_link_libraries(palimar-uihost PRIVATE palimar_core)
target_compile_options(palimar-uihost PRIVATE ${PALIMAR_WARNINGS})
