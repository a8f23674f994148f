# A stand-in for the agents' command-line programs: the chat suites install it under the
# agents' names on a temp PATH. Built with the tests, never installed.
if(NOT BUILD_TESTING)
  return()
endif()
add_executable(fake_agent ${CMAKE_SOURCE_DIR}/tools/fake_agent/main.cpp)
target_link_libraries(fake_agent PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(fake_agent PRIVATE ${PALIMAR_WARNINGS})
