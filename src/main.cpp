// The desktop program. The window shell arrives with the desktop layer; until then the
// program answers its command-line modes only.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "norvane: the desktop shell is not built yet\n");
  return 1;
}
