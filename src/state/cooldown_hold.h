#pragma once
// Cooldown mode (the rotation holds back the protected cooldowns) together
// with the moment it went on, so it can release itself after a while. The
// hotkey, the mini window and the command all switch it through here; the
// decision loop only reads the flag.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"

namespace quillon {

class CooldownHold {
 public:
  bool on() const { return flag_->load(); }
  // The flag alone, for readers that only follow it.
  std::shared_ptr<std::atomic<bool>> flag() const { return flag_; }

  // Switching on starts the timer at `now`; asking for "on" while already on
  // keeps the first moment, so a repeated request cannot hold it for ever.
  // Switching off cancels the timer.
  void set(bool on, TimePoint now) {
    std::lock_guard lock(m_);
    if (on && !flag_->load()) since_ = now;
    flag_->store(on);
  }

  // Returns the new state.
  bool toggle(TimePoint now) {
    std::lock_guard lock(m_);
    const bool on = !flag_->load();
    if (on) since_ = now;
    flag_->store(on);
    return on;
  }

  // Switches off once it has been on for `after`; true when it did. The
  // length is the caller's current one, so a changed timer counts from the
  // moment the hold went on.
  bool release_if_due(TimePoint now, std::chrono::milliseconds after) {
    std::lock_guard lock(m_);
    if (!flag_->load() || now - since_ < after) return false;
    flag_->store(false);
    return true;
  }

  // When the hold went on; nothing while it is off.
  std::optional<TimePoint> on_since() const {
    std::lock_guard lock(m_);
    if (!flag_->load()) return std::nullopt;
    return since_;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  TimePoint since_{};
};

}  // namespace quillon
