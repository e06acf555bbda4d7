#pragma once
// Whether a window can open at all, asked before Qt is started: Qt aborts the process when it
// finds no display.
#include <cstdlib>
#include <functional>
#include <string>

using Environment = std::function<const char*(const char*)>;

// The window a display is wanted for, and what the operator can do without one.
struct WindowUse {
  const char* window;   // "the main window"
  const char* instead;  // "to answer calls without windows, start it with --console"
};
inline constexpr WindowUse kMainWindowUse = {
    "the main window", "to answer calls without windows, start it with --console"};

inline const char* ProcessEnvironment(const char* name) { return std::getenv(name); }

// "" when Qt may find a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set);
// otherwise the message for standard error, which points to what works without one.
std::string MissingDisplay(const Environment& environment = ProcessEnvironment,
                           const WindowUse& use = kMainWindowUse);

// The message for standard error when Qt could use none of the displays named.
std::string UnusableDisplay(const Environment& environment = ProcessEnvironment,
                            const WindowUse& use = kMainWindowUse);
