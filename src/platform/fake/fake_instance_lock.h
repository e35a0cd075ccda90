#pragma once
// The instance locks of one pretend system: locks are held per folder by the
// objects lock() hands out, and a request reaches whoever listens on it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/instance_lock.h"

namespace quillon {

class FakeInstanceLocks : public InstanceLocks {
 public:
  // lock() fails with this error (not Exists) while set, as an unusable lock file would.
  std::optional<std::string> lock_failure;

  Result<std::unique_ptr<InstanceLock>> lock(const std::string& data_dir) override;
  Result<std::unique_ptr<ForwardRequests>> listen(const std::string& data_dir,
                                                  std::function<void()> bring_forward) override;
  // Calls the listener at once; NoAnswer at once when nobody listens.
  Result<void> ask_to_bring_forward(const std::string& data_dir, std::chrono::milliseconds patience) override;

  bool held(const std::string& data_dir) const;
  int requests_asked() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::set<std::string> held;
    std::map<std::string, std::function<void()>> listeners;
    int asked = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quillon
