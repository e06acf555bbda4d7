#pragma once
// A thread that runs libre's main loop. Everything of libre a line uses (its SIP stack,
// sessions, timers, sockets, buffers) is made, used and freed on this thread; other threads
// hand it work with Post.
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

struct mqueue;

namespace sipline {

class ReLoop {
 public:
  ReLoop() = default;
  ReLoop(const ReLoop&) = delete;
  ReLoop& operator=(const ReLoop&) = delete;
  ~ReLoop();

  // Starts the thread, runs `setup` there and returns its result: 0 and the loop runs, or an
  // errno value and the thread has ended. `teardown` runs on the thread once the loop ends.
  int Start(std::function<int()> setup, std::function<void()> teardown);
  // Queues a task for the loop thread, in order. False when the loop does not run or libre
  // refused the wake-up; the task is then dropped unrun.
  bool Post(std::function<void()> task);
  // Waits for the thread to end; some task must have called Quit. Never on the loop thread.
  void Join();
  // The loop takes tasks (it may still be starting or ending).
  bool Running();
  bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // On the loop thread: ends the loop once the current handler returns.
  static void Quit();

 private:
  void Run(std::function<int()> setup, std::function<void()> teardown, std::promise<int>* started);
  static void Wake(int id, void* data, void* arg);
  void RunQueued();

  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool accepting_ = false;
  bool wakePending_ = false;
  mqueue* queue_ = nullptr;
};

}  // namespace sipline
