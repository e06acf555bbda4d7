#include "platform/threads/ThreadQueue.h"

#include <chrono>
#include <thread>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  DWORD nextId = 1000;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: threads may post during exit
  return *registry;
}

struct CurrentThread {
  DWORD id = 0;
  std::shared_ptr<ThreadQueue> queue;
  bool ownsRegistration = false;
  ~CurrentThread() {
    if (ownsRegistration) UnregisterThreadQueue(id);
  }
};

thread_local CurrentThread current;

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

}  // namespace

void ThreadQueue::Push(const MSG& msg) {
  std::lock_guard lock(mutex_);
  messages_.push_back(msg);
  waiting_.store(messages_.size(), std::memory_order_release);
}

bool ThreadQueue::Take(MSG* msg, UINT filterMin, UINT filterMax, bool remove) {
  // A message being pushed right now is found by the next look, as if it had come later.
  if (waiting_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(mutex_);
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (!InRange(it->message, filterMin, filterMax)) continue;
    *msg = *it;
    if (remove) {
      messages_.erase(it);
      waiting_.store(messages_.size(), std::memory_order_relaxed);
    }
    return true;
  }
  return false;
}

DWORD RegisterThreadQueue(std::shared_ptr<ThreadQueue> queue) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  DWORD id;
  do {
    id = registry.nextId++;
  } while (id == 0 || registry.queues.count(id) != 0);
  registry.queues.emplace(id, std::move(queue));
  return id;
}

void UnregisterThreadQueue(DWORD id) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.queues.erase(id);
}

void BindCurrentThread(DWORD id, std::shared_ptr<ThreadQueue> queue) {
  current.id = id;
  current.queue = std::move(queue);
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  // Held while pushing so that a thread that has just ended never receives the message.
  std::lock_guard lock(registry.mutex);
  auto it = registry.queues.find(idThread);
  if (it == registry.queues.end()) return FALSE;
  it->second->Push(MSG{nullptr, Msg, wParam, lParam});
  return TRUE;
}

BOOL PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr || hWnd != nullptr) return FALSE;
  GetCurrentThreadId();
  return current.queue->Take(lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
             ? TRUE
             : FALSE;
}

DWORD GetCurrentThreadId() {
  if (current.id == 0) {
    current.queue = std::make_shared<ThreadQueue>();
    current.id = RegisterThreadQueue(current.queue);
    current.ownsRegistration = true;
  }
  return current.id;
}

void Sleep(DWORD dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
