#include "platform/threads/TThread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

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

// The class's name, so that top -H, perf and /proc tell the workers apart.
void TThread::NameThread() {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : "worker";
  std::free(demangled);
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void TThread::Run() {
  NameThread();
  BindCurrentThread(threadId_, queue_);
  Execute();
  // The queue goes before Finished turns true, so posting to a finished thread always fails.
  UnregisterThreadQueue(threadId_);
  finished_.store(true);
}
