// Quorvane's modes: one row each, with the handler that runs it.
#include "shell/CommandLine.h"
#include "shell/FrontEnds.h"

namespace {

int MainWindow(const Invocation& invocation) {
  // The command line is read here alone: Qt gets none of it to read options of its own from.
  int argc = 1;
  std::string program = invocation.program;
  char* argv[] = {program.data(), nullptr};
  return RunWindowed(argc, argv);
}

int Console(const Invocation&) { return RunConsole(); }

const Mode kModes[] = {
    {.name = "",
     .help = "The main window, to start and stop answering and to edit the settings.\n"
             "It needs a display (DISPLAY or WAYLAND_DISPLAY).",
     .run = MainWindow},
    {.name = "--console",
     .help = "No windows: answers the line at once and writes the log to standard output.\n"
             "Ctrl-C (SIGINT) or SIGTERM stops it; exit code 1 when the line cannot open.",
     .run = Console},
};

}  // namespace

int main(int argc, char** argv) { return RunCommandLine(kModes, argc, argv); }
