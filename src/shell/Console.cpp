#include <cstdio>

#include "shell/FrontEnds.h"

int RunConsole() {
  std::fprintf(stderr, "quorvane: the console front end is not available yet; start it with a display\n");
  return 2;
}
