#include <cstring>

#include "shell/FrontEnds.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) return RunConsole();
  }
  return RunWindowed(argc, argv);
}
