#include "platform/threads/MessageWindow.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

struct PendingSend {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct Window {
  WindowProcedure procedure;
  WakeOwner wake;
  std::thread::id owner;
  std::mutex mutex;
  // Held while the owner is woken, so that once DestroyMessageWindow has returned no wake
  // is under way or to come: the owner may free what its wake touches.
  std::mutex wakeMutex;
  std::condition_variable served;
  std::deque<std::shared_ptr<PendingSend>> pending;
  bool destroyed = false;
};

struct Windows {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> live;
  std::uintptr_t next = 1;
  HWND main = nullptr;
};

Windows& TheWindows() {
  static Windows* windows = new Windows;  // never destroyed: workers may send during exit
  return *windows;
}

// Handles are numbers, never addresses, so a stale handle can only miss, never alias.
HWND ToHandle(std::uintptr_t number) { return reinterpret_cast<HWND>(number); }
std::uintptr_t ToNumber(HWND hWnd) { return reinterpret_cast<std::uintptr_t>(hWnd); }

std::shared_ptr<Window> Find(HWND hWnd) {
  Windows& windows = TheWindows();
  std::lock_guard lock(windows.mutex);
  auto it = windows.live.find(ToNumber(hWnd));
  return it == windows.live.end() ? nullptr : it->second;
}

}  // namespace

HWND CreateMessageWindow(WindowProcedure procedure, WakeOwner wake) {
  auto window = std::make_shared<Window>();
  window->procedure = std::move(procedure);
  window->wake = std::move(wake);
  window->owner = std::this_thread::get_id();
  Windows& windows = TheWindows();
  std::lock_guard lock(windows.mutex);
  std::uintptr_t number = windows.next++;
  windows.live.emplace(number, std::move(window));
  return ToHandle(number);
}

void ServeSentMessages(HWND hWnd) {
  std::shared_ptr<Window> window = Find(hWnd);
  if (!window) return;
  for (;;) {
    std::shared_ptr<PendingSend> send;
    {
      std::lock_guard lock(window->mutex);
      if (window->destroyed || window->pending.empty()) return;
      send = window->pending.front();
      window->pending.pop_front();
    }
    LRESULT result = window->procedure(send->msg, send->wParam, send->lParam);
    {
      std::lock_guard lock(window->mutex);
      send->result = result;
      send->done = true;
    }
    window->served.notify_all();
  }
}

void DestroyMessageWindow(HWND hWnd) {
  Windows& windows = TheWindows();
  std::shared_ptr<Window> window;
  {
    std::lock_guard lock(windows.mutex);
    auto it = windows.live.find(ToNumber(hWnd));
    if (it == windows.live.end()) return;
    window = it->second;
    windows.live.erase(it);
    if (windows.main == hWnd) windows.main = nullptr;
  }
  {
    std::lock_guard lock(window->mutex);
    window->destroyed = true;
    for (auto& send : window->pending) send->done = true;
    window->pending.clear();
  }
  window->served.notify_all();
  std::lock_guard waitForWake(window->wakeMutex);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Window> window = Find(hWnd);
  if (!window) return 0;
  if (window->owner == std::this_thread::get_id()) {
    return window->procedure(Msg, wParam, lParam);
  }
  auto send = std::make_shared<PendingSend>(PendingSend{Msg, wParam, lParam});
  {
    std::lock_guard lock(window->mutex);
    if (window->destroyed) return 0;
    window->pending.push_back(send);
  }
  {
    std::lock_guard wakeLock(window->wakeMutex);
    bool destroyed;
    {
      std::lock_guard lock(window->mutex);
      destroyed = window->destroyed;
    }
    if (!destroyed) window->wake();
  }
  std::unique_lock lock(window->mutex);
  window->served.wait(lock, [&] { return send->done; });
  return send->result;
}

void SetMainWindow(HWND hWnd) {
  Windows& windows = TheWindows();
  std::lock_guard lock(windows.mutex);
  windows.main = hWnd;
}

HWND GetMainWindow() {
  Windows& windows = TheWindows();
  std::lock_guard lock(windows.mutex);
  return windows.main;
}
