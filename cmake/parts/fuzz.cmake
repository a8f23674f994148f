# libFuzzer targets, built only with PALIMAR_FUZZ=ON (clang). Each fuzz/<name>.cpp is one
# target (it defines LLVMFuzzerTestOneInput) named fuzz_<name>, with its seed corpus in
# fuzz/corpus/<name>/. ctest replays each seed corpus once (the regression run of
# `make test`); `make fuzz` runs each target for a bounded time (scripts/fuzz.sh).
if(NOT PALIMAR_FUZZ)
  return()
endif()

set(PALIMAR_FUZZ_ENV "TZ=Asia/Shanghai" ${PALIMAR_SANITIZER_ENV})

file(GLOB PALIMAR_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
add_custom_target(palimar_fuzz)
enable_testing()
foreach(source IN LISTS PALIMAR_FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz/${name}.cpp has no seed corpus: add files to fuzz/corpus/${name}/")
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${target} PRIVATE palimar_core)
  target_compile_options(${target} PRIVATE ${PALIMAR_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(palimar_fuzz ${target})
  # -runs=0: every seed once, no mutation, nothing written back into the tree; an input
  # that fails is saved in the build folder.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
  add_test(NAME fuzz_corpus_${name}
           COMMAND ${target} -runs=0 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/${name}/
                   ${corpus})
  set_tests_properties(fuzz_corpus_${name} PROPERTIES ENVIRONMENT "${PALIMAR_FUZZ_ENV}" TIMEOUT 300)
endforeach()
