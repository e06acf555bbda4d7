#pragma once
// The two ways Quorvane runs; each returns the process's exit code.

// The main window and its dialogs.
int RunWindowed(int argc, char** argv);
// No windows: monitoring starts at once and the log goes to standard output.
int RunConsole();
