#pragma once
// Shared records and their locks. Locked<T> poisons itself when an exception
// leaves a critical section, so later users learn that the record may be half
// updated; RwLocked<T> lets a waiting writer in before new readers.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillon {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonedLock : public std::runtime_error {
 public:
  PoisonedLock() : std::runtime_error(kPoisonedLockText) {}
};

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Locked;
    explicit Guard(Locked* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Locked* owner_;
    int exceptions_;
  };

  // Throws PoisonedLock when an earlier holder left by an exception.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw PoisonedLock();
    }
    return Guard(this);
  }

  // For worker threads, which never fail: take the record whatever state it is in.
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(this);
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> g(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// Reader/writer lock over a value. Writers are preferred: once a writer waits,
// new readers queue behind it, so a steady stream of readers cannot starve it.
template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (owner_ != nullptr) owner_->unlock_shared();
    }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class RwLocked;
    explicit ReadGuard(RwLocked* owner) : owner_(owner) {}
    RwLocked* owner_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (owner_ != nullptr) owner_->unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class RwLocked;
    explicit WriteGuard(RwLocked* owner) : owner_(owner) {}
    RwLocked* owner_;
  };

  // Writers currently queued; lets tests and diagnostics see a writer waiting.
  int waiting_writers() {
    std::lock_guard<std::mutex> l(state_mutex_);
    return writers_waiting_;
  }

  ReadGuard read() {
    std::unique_lock<std::mutex> l(state_mutex_);
    readers_cv_.wait(l, [&] { return !writer_active_ && writers_waiting_ == 0; });
    ++readers_;
    return ReadGuard(this);
  }

  // The write lock only when nobody holds or awaits the lock at this moment.
  std::optional<WriteGuard> try_write() {
    std::lock_guard<std::mutex> l(state_mutex_);
    if (writer_active_ || readers_ > 0 || writers_waiting_ > 0) return std::nullopt;
    writer_active_ = true;
    return WriteGuard(this);
  }

  WriteGuard write() {
    std::unique_lock<std::mutex> l(state_mutex_);
    ++writers_waiting_;
    writers_cv_.wait(l, [&] { return !writer_active_ && readers_ == 0; });
    --writers_waiting_;
    writer_active_ = true;
    return WriteGuard(this);
  }

 private:
  void unlock_shared() {
    std::lock_guard<std::mutex> l(state_mutex_);
    if (--readers_ == 0 && writers_waiting_ > 0) writers_cv_.notify_one();
  }
  void unlock() {
    std::lock_guard<std::mutex> l(state_mutex_);
    writer_active_ = false;
    if (writers_waiting_ > 0) {
      writers_cv_.notify_one();
    } else {
      readers_cv_.notify_all();
    }
  }

  std::mutex state_mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_active_ = false;
  T value_{};
};

}  // namespace quillon
