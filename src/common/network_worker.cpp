/*
 * Runs posted tasks one after another on a single background thread. Posting queues a task under
 * the mutex and wakes the thread, which takes the oldest and runs it with the mutex released, so
 * others can post meanwhile. The stop flag is never cleared, so a stopped worker cannot be
 * restarted.
 */
#include "common/network_worker.h"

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

  ~NetworkWorker() { stop(); }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopped_) return;
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      stopped_ = true;
      tasks_.clear();
    }
    cv_.notify_one();
    // No longer joinable after the first stop, so the destructor may call this again. A task must
    // not call it: the thread would join itself.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> l(mutex_);
        cv_.wait(l, [&] { return stopped_ || !tasks_.empty(); });
        if (stopped_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // An exception leaving the thread's function would terminate the program.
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
  bool stopped_ = false;
  std::thread thread_;  // last: starts once the queue exists
};

NetworkWorker& network_worker() {
  static NetworkWorker worker;
  return worker;
}

}  // namespace

void post_to_network_worker(std::function<void()> task) { network_worker().post(std::move(task)); }

void stop_network_worker() { network_worker().stop(); }

}  // namespace quillon
