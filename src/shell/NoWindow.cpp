#include <cstdio>

#include "shell/FrontEnds.h"

int RunWindowed(int, char**) {
  std::fprintf(stderr, "quorvane: this build has no windows; start it with --console\n");
  return 1;
}
