/*
 * Models folder locks and bring-forward requests in memory, so several pretend instances can meet
 * inside one process. The lock and listener objects handed out share one state block with
 * FakeInstanceLocks through a shared_ptr, so they may outlive it. Destroying such an object is
 * what frees its folder again. One mutex guards that state, and it is released before a listener
 * is called.
 */
#include "platform/fake/fake_instance_lock.h"

namespace quillon {
namespace {

// A template because Shared is private to FakeInstanceLocks and cannot be named here; its member
// functions pass the type in.
template <class Shared>
class FakeLock : public InstanceLock {
 public:
  FakeLock(std::shared_ptr<Shared> shared, std::string dir) : shared_(std::move(shared)), dir_(std::move(dir)) {}
  ~FakeLock() override {
    std::lock_guard<std::mutex> l(shared_->mutex);
    shared_->held.erase(dir_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string dir_;
};

template <class Shared>
class FakeListener : public ForwardRequests {
 public:
  FakeListener(std::shared_ptr<Shared> shared, std::string dir) : shared_(std::move(shared)), dir_(std::move(dir)) {}
  ~FakeListener() override {
    std::lock_guard<std::mutex> l(shared_->mutex);
    shared_->listeners.erase(dir_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::string dir_;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> FakeInstanceLocks::lock(const std::string& data_dir) {
  std::lock_guard<std::mutex> l(shared_->mutex);
  // Checked before the set, so a scripted failure wins even for a folder that is already held.
  if (lock_failure) return make_error(*lock_failure);
  if (!shared_->held.insert(data_dir).second) return make_error(ErrorKind::Exists, data_dir + ": held");
  return std::unique_ptr<InstanceLock>(std::make_unique<FakeLock<Shared>>(shared_, data_dir));
}

Result<std::unique_ptr<ForwardRequests>> FakeInstanceLocks::listen(const std::string& data_dir,
                                                                   std::function<void()> bring_forward) {
  std::lock_guard<std::mutex> l(shared_->mutex);
  // A second listener is refused and the first one stays in place.
  if (!shared_->listeners.emplace(data_dir, std::move(bring_forward)).second) {
    return make_error(ErrorKind::Exists, data_dir + ": already listening");
  }
  return std::unique_ptr<ForwardRequests>(std::make_unique<FakeListener<Shared>>(shared_, data_dir));
}

Result<void> FakeInstanceLocks::ask_to_bring_forward(const std::string& data_dir, std::chrono::milliseconds) {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> l(shared_->mutex);
    // Counted before the lookup, so requests nobody answers are included.
    ++shared_->asked;
    auto it = shared_->listeners.find(data_dir);
    if (it == shared_->listeners.end()) return make_error(ErrorKind::NoAnswer, "nobody listens");
    // Copied out so it runs without the mutex: a listener that calls back into this object would
    // otherwise deadlock.
    listener = it->second;
  }
  listener();
  return {};
}

bool FakeInstanceLocks::held(const std::string& data_dir) const {
  std::lock_guard<std::mutex> l(shared_->mutex);
  return shared_->held.count(data_dir) != 0;
}

int FakeInstanceLocks::requests_asked() const {
  std::lock_guard<std::mutex> l(shared_->mutex);
  return shared_->asked;
}

}  // namespace quillon
