#include <cstring>
#include <string>
#include <vector>

#include "shell/FrontEnds.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (std::strcmp(argv[1], "--tally") == 0) return RunTally(rest);
    if (std::strcmp(argv[1], "--results-page") == 0) return RunResultsPage(rest);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) return RunConsole();
  }
  return RunWindowed(argc, argv);
}
