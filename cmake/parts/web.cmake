# The web page: built with Vite once per content of web/ (scripts/web_bundle.sh keeps the
# bundle for the checkout's other build trees) and copied into the build folder
# (web-dist/), then compiled into the program as a generated table of gzip-compressed
# files (palimar_assets, linked into palimar_app).

find_program(PALIMAR_NPM npm REQUIRED)
set(PALIMAR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(PALIMAR_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(PALIMAR_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)

add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp
               ${CMAKE_SOURCE_DIR}/src/common/base64.cpp)
target_include_directories(embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed_assets PRIVATE ZLIB::ZLIB OpenSSL::Crypto)
target_compile_options(embed_assets PRIVATE ${PALIMAR_WARNINGS})

file(GLOB_RECURSE PALIMAR_WEB_SOURCES CONFIGURE_DEPENDS
  ${PALIMAR_WEB_DIR}/src/*.ts ${PALIMAR_WEB_DIR}/src/*.tsx ${PALIMAR_WEB_DIR}/src/*.css
  ${PALIMAR_WEB_DIR}/src/*.svg ${PALIMAR_WEB_DIR}/src/*.png)
# Tests and their support files are not part of the page.
list(FILTER PALIMAR_WEB_SOURCES EXCLUDE REGEX "(\\.test\\.tsx?$|/src/test/)")

# The page's packages are installed by scripts/deps.sh; the build never fetches anything.
add_custom_command(
  OUTPUT ${PALIMAR_ASSETS_CPP}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/web_bundle.sh ${PALIMAR_NPM} ${PALIMAR_WEB_DIST}
  COMMAND embed_assets ${PALIMAR_WEB_DIST} ${PALIMAR_ASSETS_CPP}
  WORKING_DIRECTORY ${PALIMAR_WEB_DIR}
  DEPENDS ${PALIMAR_WEB_SOURCES} ${PALIMAR_WEB_DIR}/index.html ${PALIMAR_WEB_DIR}/package.json
          ${PALIMAR_WEB_DIR}/package-lock.json ${PALIMAR_WEB_DIR}/vite.config.ts
          ${CMAKE_SOURCE_DIR}/scripts/web_bundle.sh embed_assets ${PALIMAR_COMMANDS_JSON}
  COMMENT "Building the web page and embedding it"
  VERBATIM)

add_library(palimar_assets STATIC ${PALIMAR_ASSETS_CPP})
target_include_directories(palimar_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(palimar_app PUBLIC palimar_assets)

# The page's unit tests (Vitest) and its type check run with the other suites; the command
# client is checked against the command list the build writes (command_list.cmake).
if(BUILD_TESTING)
  enable_testing()
  add_test(NAME web_unit_tests COMMAND ${PALIMAR_NPM} test --silent WORKING_DIRECTORY ${PALIMAR_WEB_DIR})
  set_tests_properties(web_unit_tests PROPERTIES LABELS "web" ENVIRONMENT
    "TZ=Asia/Shanghai;CI=true;PALIMAR_COMMANDS_JSON=${CMAKE_BINARY_DIR}/generated/commands.json")
endif()
