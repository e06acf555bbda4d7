#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/MessageWindow.h"

namespace {

// A window owned by a thread of its own, served whenever a send wakes it.
class OwnerThread {
 public:
  OwnerThread() {
    thread_ = std::thread([this] {
      {
        std::lock_guard lock(mutex_);
        window_ = CreateMessageWindow(
            [this](UINT msg, WPARAM w, LPARAM) {
              received.push_back(std::string(reinterpret_cast<const char*>(w)));
              return static_cast<LRESULT>(msg);
            },
            [this] {
              std::lock_guard wakeLock(mutex_);
              woken_ = true;
              cv_.notify_all();
            });
        cv_.notify_all();
      }
      std::unique_lock lock(mutex_);
      while (!quit_) {
        cv_.wait(lock, [&] { return woken_ || quit_ || destroy_; });
        if (destroy_ && window_) {
          HWND going = window_;
          window_ = nullptr;
          destroy_ = false;
          lock.unlock();  // the wake takes this lock, and destroying waits for a wake
          DestroyMessageWindow(going);
          lock.lock();
        }
        if (!woken_) continue;
        woken_ = false;
        if (serving_ && window_) {
          lock.unlock();
          ServeSentMessages(window_);
          lock.lock();
        }
      }
      HWND going = window_;
      lock.unlock();
      if (going) DestroyMessageWindow(going);
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return window_ != nullptr; });
    handle = window_;
  }
  ~OwnerThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  void SetServing(bool serving) {
    std::lock_guard lock(mutex_);
    serving_ = serving;
    woken_ = true;
    cv_.notify_all();
  }
  void Destroy() {
    std::lock_guard lock(mutex_);
    destroy_ = true;
    cv_.notify_all();
  }

  HWND handle = nullptr;
  std::vector<std::string> received;  // owner thread only, read after it has served

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  HWND window_ = nullptr;
  bool woken_ = false, quit_ = false, serving_ = true, destroy_ = false;
  std::thread thread_;
};

TEST(MessageWindow, SendReturnsOnlyAfterTheOwnerHandledIt) {
  OwnerThread owner;
  std::string text = "Ringing...";
  LRESULT result = SendMessageA(owner.handle, 0x8190, reinterpret_cast<WPARAM>(text.c_str()), 0);
  EXPECT_EQ(result, 0x8190);
  ASSERT_EQ(owner.received.size(), 1u);
  EXPECT_EQ(owner.received[0], "Ringing...");
}

TEST(MessageWindow, SendsFromSeveralThreadsAllArriveEachInItsSendersOrder) {
  OwnerThread owner;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 25; ++i) {
        std::string text = std::to_string(s) + ":" + std::to_string(i);
        SendMessageA(owner.handle, 1, reinterpret_cast<WPARAM>(text.c_str()), 0);
      }
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_EQ(owner.received.size(), 100u);
  std::vector<int> next(4, 0);
  for (const std::string& line : owner.received) {
    int s = line[0] - '0';
    EXPECT_EQ(line.substr(2), std::to_string(next[s]++));
  }
}

TEST(MessageWindow, SendToAGoneWindowReturnsAtOnceUndelivered) {
  HWND gone;
  {
    OwnerThread owner;
    gone = owner.handle;
  }
  std::string text = "late";
  EXPECT_EQ(SendMessageA(gone, 1, reinterpret_cast<WPARAM>(text.c_str()), 0), 0);
  EXPECT_EQ(SendMessageA(nullptr, 1, reinterpret_cast<WPARAM>(text.c_str()), 0), 0);
}

TEST(MessageWindow, DestroyReleasesASenderThatIsStillWaiting) {
  OwnerThread owner;
  owner.SetServing(false);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    std::string text = "never shown";
    SendMessageA(owner.handle, 1, reinterpret_cast<WPARAM>(text.c_str()), 0);
    returned = true;
  });
  Sleep(50);
  EXPECT_FALSE(returned.load());
  owner.Destroy();
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(owner.received.empty());
}

TEST(MessageWindow, NoWakeReachesTheOwnerAfterDestroyReturns) {
  auto* owned = new std::atomic<int>(0);  // what the owner frees once the window is gone
  std::atomic<bool> waking{false};
  HWND window = CreateMessageWindow([](UINT, WPARAM, LPARAM) { return LRESULT{0}; },
                                    [owned, &waking] {
                                      waking = true;
                                      Sleep(20);  // a wake still under way as the owner quits
                                      owned->fetch_add(1);
                                    });
  std::thread sender([&] { SendMessageA(window, 1, 0, 0); });
  while (!waking.load()) Sleep(1);
  DestroyMessageWindow(window);
  delete owned;  // ASan reports a wake that touches it from here on
  sender.join();
}

TEST(MessageWindow, TheMainWindowIsForgottenWhenItGoes) {
  HWND handle;
  {
    OwnerThread owner;
    handle = owner.handle;
    SetMainWindow(handle);
    EXPECT_EQ(GetMainWindow(), handle);
  }
  EXPECT_EQ(GetMainWindow(), nullptr);
}

}  // namespace
