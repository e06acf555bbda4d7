#include "platform/threads/TThread.h"

#include "platform/threads/ThreadQueue.h"

TThread::TThread() : queue_(std::make_shared<ThreadQueue>()) {
  threadId_ = RegisterThreadQueue(queue_);
}

TThread::~TThread() {
  if (thread_.joinable()) thread_.join();
  if (!finished_.load()) UnregisterThreadQueue(threadId_);
}

void TThread::Resume() {
  if (started_.exchange(true)) return;
  thread_ = std::thread([this] { Run(); });
}

DWORD TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return 0;
}

void TThread::Dispatch(TMessage&) {}

void TThread::Run() {
  BindCurrentThread(threadId_, queue_);
  Execute();
  // The queue goes before Finished turns true, so posting to a finished thread always fails.
  UnregisterThreadQueue(threadId_);
  finished_.store(true);
}
