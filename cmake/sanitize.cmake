# The instrumented builds. PALIMAR_SANITIZE: ASan+UBSan for the test programs and the
# programs they start. PALIMAR_FUZZ: the libFuzzer targets in fuzz/ (clang only); every
# other object gets the coverage instrumentation the fuzzer steers by, on top of the same
# sanitizers, so one clang tree can build both the sanitizer suites and the fuzz targets.
option(PALIMAR_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
option(PALIMAR_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(PALIMAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PALIMAR_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(PALIMAR_FUZZ OR PALIMAR_SANITIZE)
  # Any finding fails the test that met it instead of scrolling past in its output.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A report needs functions, files and lines, not variables: line tables alone make the
  # instrumented objects several times smaller and their links much faster. The option
  # comes after the build type's -g and so wins over it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()

# The runtimes look for llvm-symbolizer on PATH when they report, and some tests start their
# children with a PATH of their own; the tests of an instrumented tree name it outright
# (clang 16's objects read fine with any llvm-symbolizer).
set(PALIMAR_SANITIZER_ENV "")
if(PALIMAR_FUZZ OR PALIMAR_SANITIZE)
  find_program(PALIMAR_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer)
  if(PALIMAR_SYMBOLIZER)
    list(APPEND PALIMAR_SANITIZER_ENV "ASAN_SYMBOLIZER_PATH=${PALIMAR_SYMBOLIZER}")
  endif()
endif()
