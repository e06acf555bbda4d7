#pragma once
// Where the running executable lives. The files that travel with it (settings, lines.ini,
// prompts) are found beside it.
#include <string>

// The executable's full path, as it was when the program started: a rebuild or re-install
// that replaces the file while the program runs does not change it.
const std::string& ExecutablePath();
// ExecutablePath() up to and including its last '/'.
std::string ExecutableFolder();

// What the text of the /proc/self/exe link names. The kernel appends " (deleted)" once the
// file has been replaced or removed; that is no part of the name, unless a file of that very
// name is the executable (`linkTextIsTheExecutable`).
std::string ExecutablePathFromLink(const std::string& linkText, bool linkTextIsTheExecutable);
