#pragma once
// The registry of live thread queues behind PostThreadMessageA and PeekMessageA.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/threads/ThreadMessages.h"

class ThreadQueue {
 public:
  void Push(const MSG& msg);
  bool Take(MSG* msg, UINT filterMin, UINT filterMax, bool remove);

 private:
  std::mutex mutex_;
  std::deque<MSG> messages_;
  // The size of messages_, for a look without the lock: most turns find nothing waiting.
  std::atomic<std::size_t> waiting_{0};
};

// Registers a new queue under a fresh identifier.
DWORD RegisterThreadQueue(std::shared_ptr<ThreadQueue> queue);
// After this, posts to the identifier fail and what was waiting is lost.
void UnregisterThreadQueue(DWORD id);
// The queue the calling thread reads, as set by BindCurrentThread.
void BindCurrentThread(DWORD id, std::shared_ptr<ThreadQueue> queue);
