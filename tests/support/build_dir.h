#pragma once
// The build folder, where the programs the suites start are made: $PALIMAR_BINARY_DIR
// (set by the tests' launcher), else the folder above the test program's own
// (build/tests/<program>), so a program started by hand finds them too.

#include <filesystem>

namespace palimar::testing {

std::filesystem::path build_dir();

}  // namespace palimar::testing
