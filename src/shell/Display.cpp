#include "shell/Display.h"

namespace {

constexpr const char* kDisplayVariables[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};

const char* Set(const Environment& environment, const char* name) {
  const char* value = environment(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::string MissingDisplay(const Environment& environment, const WindowUse& use) {
  for (const char* name : kDisplayVariables) {
    if (Set(environment, name)) return "";
  }
  return std::string("quorvane: no display for ") + use.window + " (DISPLAY is not set); " +
         use.instead + "\n";
}

std::string UnusableDisplay(const Environment& environment, const WindowUse& use) {
  std::string named;
  for (const char* name : kDisplayVariables) {
    if (const char* value = Set(environment, name)) {
      named += std::string(named.empty() ? "" : ", ") + name + "=" + value;
    }
  }
  return std::string("quorvane: ") + use.window + " cannot open on the display (" + named + "); " +
         use.instead + "\n";
}
