#pragma once
// The pool file: one line per vote, always appended.
#include <string>

// Appends `entry` with one write, so that entries of two writers never interleave, and has
// it on disk before the file is closed: a vote that was counted survives a power cut. Only a
// regular file, or a new one, takes the entry: anything else (a named pipe nobody reads) could
// hold the call forever. The file is readable by its owner and group only (0640 or tighter),
// also one that was there before. False, with the reason in `why`, when the entry was not
// written.
bool AppendPoolEntry(const std::string& path, const std::string& entry, std::string* why);
