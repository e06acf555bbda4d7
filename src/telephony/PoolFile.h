#pragma once
// The pool file: one line per vote, always appended.
#include <string>

// Appends `entry` with one write, so that entries of two writers never interleave, and has
// it on disk before the file is closed: a vote that was counted survives a power cut. False
// when the file cannot be opened or written.
bool AppendPoolEntry(const std::string& path, const std::string& entry);
