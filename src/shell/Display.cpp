#include "shell/Display.h"

namespace {

constexpr const char* kDisplayVariables[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
constexpr const char* kUseTheConsole =
    "; to answer calls without windows, start it with --console\n";

const char* Set(const Environment& environment, const char* name) {
  const char* value = environment(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::string MissingDisplay(const Environment& environment) {
  for (const char* name : kDisplayVariables) {
    if (Set(environment, name)) return "";
  }
  return std::string("quorvane: no display for the main window (DISPLAY is not set)") +
         kUseTheConsole;
}

std::string UnusableDisplay(const Environment& environment) {
  std::string named;
  for (const char* name : kDisplayVariables) {
    if (const char* value = Set(environment, name)) {
      named += std::string(named.empty() ? "" : ", ") + name + "=" + value;
    }
  }
  return "quorvane: the main window cannot open on the display (" + named + ")" + kUseTheConsole;
}
