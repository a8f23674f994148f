// The desktop program. The window shell arrives with the desktop layer; until then the
// program answers its command-line modes only.
#include <cstdio>

#include "app/push_project_mode.h"

int main(int argc, char** argv) {
  if (const int code = palimar::app::run_push_project_mode(argc, argv); code >= 0) return code;
  std::fprintf(stderr, "norvane: the desktop shell is not built yet\n");
  return 1;
}
