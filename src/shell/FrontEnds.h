#pragma once
// The ways Quorvane runs; each returns the process's exit code.
#include <string>
#include <vector>

// The main window and its dialogs.
int RunWindowed(int argc, char** argv);
// No windows: monitoring starts at once and the log goes to standard output.
int RunConsole();
// The poll's results as a table (or CSV, JSON) on standard output; `words` follow --tally.
int RunTally(const std::vector<std::string>& words);
// The results page served over HTTP; `words` follow --results-page.
int RunResultsPage(const std::vector<std::string>& words);
