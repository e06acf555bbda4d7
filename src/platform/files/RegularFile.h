#pragma once
// Opening the files a user names (settings, lines, prompts, the pool file) so that a name
// that turns out to be a named pipe, a device or a folder can never hold the program.
#include <sys/types.h>

#include <string>

// Opens `path` with `flags` only when it is a regular file, or a new one when `flags` hold
// O_CREAT. The open never waits (a named pipe nobody writes to would hold it forever); the
// descriptor that comes back blocks as usual. -1 otherwise, with the reason in `why` and
// errno set (ENOENT only when there is no such file).
int OpenRegularFile(const std::string& path, int flags, std::string* why, mode_t mode = 0666);

// What a file of this mode is, for a message: "a named pipe", "a folder", ...
std::string FileKindName(mode_t mode);

// A whole file that exists, could not be read whole, or was not there.
struct FileContent {
  enum class State { Read, Missing, Unreadable } state = State::Missing;
  std::string content;
  std::string why;  // Unreadable: the reason
};
FileContent ReadRegularFile(const std::string& path);
