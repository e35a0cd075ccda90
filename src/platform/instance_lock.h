#pragma once
// One running program per data folder: an advisory lock on a file in the
// folder, which the system drops when the process ends however it ends, and a
// way for a later start to ask the running one to bring its main window
// forward.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace quillon {

// The lock, held while this lives.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Requests are taken while this lives; destroying it waits for a request
// being carried out and stops taking more.
class ForwardRequests {
 public:
  virtual ~ForwardRequests() = default;
};

class InstanceLocks {
 public:
  virtual ~InstanceLocks() = default;

  // The lock of `data_dir`, an existing folder. Fails with Exists while another
  // process holds it, with Failed when the lock file cannot be used at all.
  virtual Result<std::unique_ptr<InstanceLock>> lock(const std::string& data_dir) = 0;

  // For the holder: calls `bring_forward`, on a thread of its own, for every
  // request a later start of the same user makes.
  virtual Result<std::unique_ptr<ForwardRequests>> listen(const std::string& data_dir,
                                                          std::function<void()> bring_forward) = 0;

  // For a later start: makes the request, waiting up to `patience` for the
  // holder to take requests (it may still be starting). NoAnswer when it never did.
  virtual Result<void> ask_to_bring_forward(const std::string& data_dir, std::chrono::milliseconds patience) = 0;
};

// The running system's locks.
std::unique_ptr<InstanceLocks> open_native_instance_locks();

// The lock file's name inside the data folder.
inline constexpr const char* kInstanceLockFile = "quillon.lock";

}  // namespace quillon
