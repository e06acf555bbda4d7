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

const ModeOption kPolicy = {"--policy", "all|first|last",
                            "votes per caller ID: all (the default), the first or the last"};
const ModeOption kAnonymous = {"--anonymous", "count|drop",
                               "votes without caller ID: counted (the default) or left out"};
const ModeOption kLabels = {"--labels", "FILE",
                            "names for the options, a line \"DIGIT=NAME\" each (UTF-8)"};

const Mode kModes[] = {
    {.name = "",
     .help = "The main window, to start and stop answering and to edit the settings.\n"
             "It needs a display (DISPLAY or WAYLAND_DISPLAY).",
     .run = MainWindow},
    {.name = "--console",
     .help = "No windows: answers the line at once and writes the log to standard output.\n"
             "Ctrl-C (SIGINT) or SIGTERM stops it; exit code 1 when the line cannot open.",
     .run = Console},
    {.name = "--tally",
     .arguments = "[POOL...]",
     .options = {kPolicy,
                 kAnonymous,
                 kLabels,
                 {"--csv", "", "CSV instead of the table"},
                 {"--json", "", "one line of JSON instead of the table"},
                 {"--follow", "", "print again each time the pool changes, until Ctrl-C"}},
     .help = "The poll's results: votes and share per option, from the pool files given or\n"
             "the settings' pool file. Exit code 1 when a pool file cannot be read. A\n"
             "database URL in place of a POOL counts what --ship gathered there, here and\n"
             "in --results and --results-page.",
     .run = RunTally},
    {.name = "--results",
     .arguments = "[POOL...]",
     .options = {kPolicy, kAnonymous, kLabels},
     .help = "The results in a window that follows the pool files live: a bar chart, the\n"
             "table, the votes per minute, the policy to count by, and Export (CSV, PNG).\n"
             "Without POOL it reads the settings' pool file. It needs a display.",
     .run = RunResults},
    {.name = "--results-page",
     .arguments = "ADDR:PORT [POOL...]",
     .options = {kPolicy, kAnonymous, kLabels},
     .help = "The results as a web page that updates itself with every vote, for a studio\n"
             "screen: http://ADDR:PORT/ (and /results.json). Without ADDR (\":8080\") only\n"
             "this machine can see it; port 0 takes a free one. Ctrl-C or SIGTERM stops it.",
     .run = RunResultsPage},
    {.name = "--ship",
     .arguments = "URL [POOL...]",
     .options = {{"--source", "NAME", "this machine's name in the database (the host name)"},
                 {"--check", "",
                  "say what waits to be shipped and the database's count; ship nothing"}},
     .help = "Copies every line of the pool files (or the settings' pool file) into the\n"
             "PostgreSQL database URL, once, as they are written, for one count across\n"
             "machines. The password comes from ~/.pgpass or PGPASSFILE, never from URL.\n"
             "Ctrl-C or SIGTERM stops it after the batch in flight.",
     .run = RunShip},
};

}  // namespace

int main(int argc, char** argv) { return RunCommandLine(kModes, argc, argv); }
