#pragma once
// SIGINT and SIGTERM taken as a request to stop, for the modes that run until told to.
// Construct it before any thread starts, so that every thread inherits the blocked mask.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Ready() const { return fd_ >= 0; }
  // Waits up to `milliseconds`; true once a stop signal has come.
  bool WaitFor(int milliseconds);

 private:
  int fd_ = -1;
  bool stopped_ = false;
};
