#pragma once
// The locks that serial programs (minicom, picocom, ModemManager, cu) take on a port and
// honour, which keep even root off a modem another program uses: a UUCP lock file in
// /var/lock naming the holder's process, and flock on the device itself.
#include <string>

namespace modemline {

class PortLock {
 public:
  explicit PortLock(std::string lockFolder = "/var/lock") : folder_(std::move(lockFolder)) {}
  ~PortLock() { Release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock file of the device `path` names (through symbolic links) before it is
  // opened: 0, or EBUSY with the holder in *error ("held by minicom (pid 4242)"). A lock
  // of a process that has ended is taken over; a folder where no lock file can be made is
  // named on standard error and leaves the port to flock alone.
  int TakeFile(const std::string& path, std::string* error);
  // Locks the opened device `fd`: 0, or EBUSY with the holder in *error.
  int LockDevice(int fd, std::string* error);
  // Gives the lock file up (the device's lock goes with its descriptor).
  void Release();
  // The lock file of `path`: LCK..ttyACM0 for /dev/ttyACM0, LCK..pts_3 for /dev/pts/3.
  std::string FileFor(const std::string& path) const;

 private:
  std::string folder_;
  std::string taken_;  // the lock file we made
};

// "quorvane (pid 1234)", or "pid 1234" when the process does not say its name.
std::string ProcessName(long pid);

}  // namespace modemline
