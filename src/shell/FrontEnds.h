#pragma once
// The ways Quorvane runs; each returns the process's exit code.
struct Invocation;

// The main window and its dialogs.
int RunWindowed(int argc, char** argv);
// No windows: monitoring starts at once and the log goes to standard output.
int RunConsole();
// The poll's results as a table (or CSV, JSON) on standard output.
int RunTally(const Invocation& invocation);
// The results window, live.
int RunResults(const Invocation& invocation);
// The results page served over HTTP.
int RunResultsPage(const Invocation& invocation);
// The pool files' lines copied into PostgreSQL as they come.
int RunShip(const Invocation& invocation);
