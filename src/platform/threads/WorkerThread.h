#pragma once
// What both workers do to talk to the main window and to read their own queue.
#include <string>

#include "platform/threads/TThread.h"
#include "platform/threads/WorkerMessages.h"

class TWorkerThread : public TThread {
 protected:
  TWorkerThread() = default;

  // Returns once the main window has appended the line (or at once when there is none).
  void PostLog(std::string text);
  // Hands at most one waiting message to Dispatch, without waiting.
  void PumpMessage();
};
