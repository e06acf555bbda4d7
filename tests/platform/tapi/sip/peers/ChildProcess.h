#pragma once
// A program the test starts (SIPp, baresip, kamailio, quorvane), with its output in files,
// waited for with a deadline and ended by its own PID, never by name. It is also sent SIGTERM
// when the thread that started it ends, so a test that crashes leaves nothing running: start
// peers from the test's own thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace peers {

class ChildProcess {
 public:
  // Starts `argv` in `workDir`, standard output and error into workDir/<name>.out and .err.
  ChildProcess(const std::string& name, const std::vector<std::string>& argv,
               const std::string& workDir, const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();  // ends the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit status, or nullopt when it still ran at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // SIGTERM (SIGINT when `interrupt`), then SIGKILL after `grace`; returns the exit status
  // (128 + signal when killed).
  int Stop(bool interrupt = false,
           std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  std::string Output() const;  // what it wrote to standard output so far
  std::string Errors() const;  // ... and to standard error
  std::string OutputPath() const { return outPath_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace peers
