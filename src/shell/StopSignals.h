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
  // Readable while a stop signal waits, for a loop that polls it beside other descriptors.
  int Descriptor() const { return fd_; }
  // Waits up to `milliseconds` (not at all once stopped) and takes a signal that waits; true
  // once a stop signal has come.
  bool WaitFor(int milliseconds);

 private:
  int fd_ = -1;
  bool stopped_ = false;
};
