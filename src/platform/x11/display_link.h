#pragma once
// Worker connections to the X server that outlive the server. Xlib's own
// reaction to a broken connection is to end the process; a DisplayLink only
// marks itself dead instead, so its owner can drop it and connect again.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;

namespace quillon {

class DisplayLink {
 public:
  // Nothing when the display cannot be opened. An empty name means $DISPLAY.
  static std::unique_ptr<DisplayLink> open(const std::string& name = "");
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  _XDisplay* get() const { return display_; }
  // The server went away. Nothing may be asked of get() any more: drop the link.
  bool lost() const { return lost_.load(std::memory_order_acquire); }

 private:
  explicit DisplayLink(_XDisplay* d);
  static void on_broken(_XDisplay* d, void* self);

  _XDisplay* display_;
  std::atomic<bool> lost_{false};
};

// A worker's connection that comes back: dropped once lost, and opened again
// on use, one attempt every 2 s, until a server answers. Reports the loss and
// the return under the worker's log tag. Not thread-safe: the owner locks.
class WorkerDisplay {
 public:
  // Checks a fresh connection (an extension the worker needs, say); false drops it.
  using Setup = std::function<bool(_XDisplay*)>;
  static constexpr std::chrono::seconds kRetry{2};

  WorkerDisplay(std::string name, std::string tag, Setup setup = {});

  // The live connection, or nullptr while there is none.
  _XDisplay* get();
  // The connection broke during the last calls; get() will drop it.
  bool lost() const { return link_ != nullptr && link_->lost(); }

 private:
  std::string name_, tag_;
  Setup setup_;
  std::unique_ptr<DisplayLink> link_;
  std::chrono::steady_clock::time_point next_attempt_{};
  bool was_lost_ = false;
};

}  // namespace quillon
