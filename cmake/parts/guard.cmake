# The agent tool-use guard: a small program beside norvane that Claude Code's PreToolUse
# hook scripts run with the tool call on standard input.
add_executable(palimar-guard ${CMAKE_SOURCE_DIR}/tools/guard/main.cpp)
target_link_libraries(palimar-guard PRIVATE palimar_core)
target_compile_options(palimar-guard PRIVATE ${PALIMAR_WARNINGS})
