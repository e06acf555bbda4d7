#pragma once
// The pieces of a write that must survive a crash, shared by the stores that write files.
#include <string>

// Writes all of `data` to `fd`, going on after interrupted and partial writes.
bool WriteAll(int fd, const std::string& data);
// Flushes the folder that holds `path`, so a file's new name is on disk as well.
void SyncFolderOf(const std::string& path);
