// Started by the settings tests from a copy of itself: says it runs, waits for a line on
// standard input (the test replaces the copy meanwhile), then prints where it thinks it
// lives and where its settings file is.
#include <cstdio>

#include "settings/SettingsFile.h"

int main() {
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  std::printf("%s\n%s\n", ExecutablePath().c_str(), SettingsFilePath().c_str());
  return 0;
}
