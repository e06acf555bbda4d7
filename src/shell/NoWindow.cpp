#include <cstdio>

#include "shell/FrontEnds.h"

int RunWindowed(int, char**) {
  std::fprintf(stderr, "quorvane: this build has no windows; start it with --console\n");
  return 1;
}

int RunResults(const Invocation&) {
  std::fprintf(stderr,
               "quorvane: this build has no windows; for the results use --tally or "
               "--results-page\n");
  return 1;
}
