# The command table written out at build time by a tool compiled from the table itself:
# build/generated/commands.json, which the page's client tests check the client against,
# and web/src/api/commands.generated.ts, the arguments and answers of every command as
# types for the page's client (the page is built and type-checked after it). The tool is
# built without the core library, which holds the page and so comes after it.
add_executable(command_list ${CMAKE_SOURCE_DIR}/tools/command_list/main.cpp
               ${CMAKE_SOURCE_DIR}/src/app/command_table.cpp)
target_include_directories(command_list PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(command_list PRIVATE palimar_common)
target_compile_options(command_list PRIVATE ${PALIMAR_WARNINGS})

set(PALIMAR_COMMANDS_JSON ${CMAKE_BINARY_DIR}/generated/commands.json)
set(PALIMAR_COMMANDS_TS ${CMAKE_SOURCE_DIR}/web/src/api/commands.generated.ts)
add_custom_command(
  OUTPUT ${PALIMAR_COMMANDS_JSON}
  BYPRODUCTS ${PALIMAR_COMMANDS_TS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND command_list ${PALIMAR_COMMANDS_JSON} ${PALIMAR_COMMANDS_TS}
  DEPENDS command_list
  COMMENT "Writing the command list"
  VERBATIM)
add_custom_target(command_list_json ALL DEPENDS ${PALIMAR_COMMANDS_JSON})
