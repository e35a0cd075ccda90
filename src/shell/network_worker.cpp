/*
 * Runs posted tasks one at a time, in posting order, on a single background thread that the first
 * post starts. A slow task therefore delays those queued after it.
 */
#include "shell/network_worker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace quillon {
namespace {

class NetworkWorker {
 public:
  NetworkWorker() : thread_([this] { loop(); }) {}

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> l(mutex_);
        // The predicate covers spurious wakeups and tasks posted before the wait began.
        cv_.wait(l, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The lock is released by now, so a running task can post another. An exception leaving the
      // thread function would end the process, so each is logged and the loop goes on.
      try {
        task();
      } catch (const std::exception& e) {
        log_line(std::string("[worker] a network task failed: ") + e.what());
      } catch (...) {
        log_line("[worker] a network task failed");
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;  // last: starts once the queue exists
};

}  // namespace

void post_to_network_worker(std::function<void()> task) {
  // Never destroyed: the thread may be inside a request when the process ends.
  static NetworkWorker* const worker = new NetworkWorker;
  worker->post(std::move(task));
}

}  // namespace quillon
