#include "platform/tapi/sip/ReLoop.h"

#include <pthread.h>

#include <cerrno>

#include "platform/tapi/sip/Re.h"

namespace sipline {

namespace {

int InitLibre() {
  static const int result = libre_init();
  return result;
}

}  // namespace

ReLoop::~ReLoop() {
  if (thread_.joinable()) thread_.join();
}

int ReLoop::Start(std::function<int()> setup, std::function<void()> teardown) {
  if (int err = InitLibre(); err != 0) return err;
  if (thread_.joinable()) return EALREADY;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.clear();
    wakePending_ = false;
  }
  std::promise<int> started;
  std::future<int> result = started.get_future();
  thread_ = std::thread(&ReLoop::Run, this, std::move(setup), std::move(teardown), &started);
  int err = result.get();
  if (err != 0) thread_.join();
  return err;
}

void ReLoop::Run(std::function<int()> setup, std::function<void()> teardown,
                 std::promise<int>* started) {
  (void)pthread_setname_np(pthread_self(), "sip-loop");
  int err = re_thread_init();
  if (err == 0) err = mqueue_alloc(&queue_, &ReLoop::Wake, this);
  if (err == 0) err = setup();
  if (err != 0) {
    queue_ = static_cast<mqueue*>(mem_deref(queue_));
    re_thread_close();
    started->set_value(err);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
  }
  started->set_value(0);

  re_main(nullptr);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
  }
  // Tasks that came too late still run, so what they carry is freed on this thread.
  RunQueued();
  teardown();
  queue_ = static_cast<mqueue*>(mem_deref(queue_));
  re_thread_close();
}

bool ReLoop::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!accepting_) return false;
  if (!wakePending_) {
    // One wake-up in flight at most, so libre's pipe never fills; a refused push leaves
    // the task with the caller's side (dropped here), never half queued.
    if (mqueue_push(queue_, 0, nullptr) != 0) return false;
    wakePending_ = true;
  }
  tasks_.push_back(std::move(task));
  return true;
}

bool ReLoop::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepting_;
}

void ReLoop::Join() {
  if (thread_.joinable() && !OnLoopThread()) thread_.join();
}

void ReLoop::Quit() { re_cancel(); }

void ReLoop::Wake(int /*id*/, void* /*data*/, void* arg) { static_cast<ReLoop*>(arg)->RunQueued(); }

void ReLoop::RunQueued() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakePending_ = false;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

}  // namespace sipline
