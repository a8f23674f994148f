# The program itself.
add_executable(norvane ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(norvane PRIVATE palimar_desktop)
target_compile_options(norvane PRIVATE ${PALIMAR_WARNINGS})
