# The command table as JSON (build/generated/commands.json), written at build time by a
# tool linked against the table itself, so the page's client is tested against the
# commands the program really has instead of a copy kept by hand. Test-only.
if(NOT BUILD_TESTING)
  return()
endif()
add_executable(command_list ${CMAKE_SOURCE_DIR}/tools/command_list/main.cpp)
target_link_libraries(command_list PRIVATE palimar_core)
target_compile_options(command_list PRIVATE ${PALIMAR_WARNINGS})

set(PALIMAR_COMMANDS_JSON ${CMAKE_BINARY_DIR}/generated/commands.json)
add_custom_command(
  OUTPUT ${PALIMAR_COMMANDS_JSON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND command_list ${PALIMAR_COMMANDS_JSON}
  DEPENDS command_list
  COMMENT "Writing the command list"
  VERBATIM)
add_custom_target(command_list_json ALL DEPENDS ${PALIMAR_COMMANDS_JSON})
