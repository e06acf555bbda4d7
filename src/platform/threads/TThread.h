#pragma once
// A worker thread with a message queue of its own for as long as it runs.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/BaseTypes.h"

// The record every Dispatch receives.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

class ThreadQueue;

class TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Waits for a started thread: a worker must not outlive the object its Execute runs on.
  virtual ~TThread();

  // Starts Execute on the thread's own thread. Later calls do nothing.
  void Resume();
  // Blocks until Execute has returned; returns at once for a thread never resumed.
  DWORD WaitFor();
  // Identifier for PostThreadMessageA; valid from construction on.
  DWORD ThreadID() const { return threadId_; }
  // True once Execute has returned.
  bool Finished() const { return finished_.load(); }

  // Messages a worker does not handle end here and are dropped.
  virtual void Dispatch(TMessage& Message);

 protected:
  // Always created suspended: a thread started here would run Execute before the derived
  // object exists. The creator calls Resume.
  TThread();
  virtual void Execute() = 0;

 private:
  void Run();
  void NameThread();

  DWORD threadId_;
  std::shared_ptr<ThreadQueue> queue_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};
