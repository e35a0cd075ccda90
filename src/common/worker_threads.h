#pragma once
// The threads a process runs for its whole life, kept so that they can all be
// asked to stop at once and then be joined.
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillon {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { stop_and_join(); }

  // A thread added after stop_and_join is stopped and joined at once.
  void add(std::jthread thread) {
    std::unique_lock<std::mutex> l(mutex_);
    if (!stopped_) {
      threads_.push_back(std::move(thread));
      return;
    }
    l.unlock();
    thread.request_stop();
  }

  // Asks every thread first, so they wind down together, then waits for each.
  void stop_and_join() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard<std::mutex> l(mutex_);
      stopped_ = true;
      threads.swap(threads_);
    }
    for (std::jthread& t : threads) t.request_stop();
    for (std::jthread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  std::size_t size() {
    std::lock_guard<std::mutex> l(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
  bool stopped_ = false;
};

}  // namespace quillon
