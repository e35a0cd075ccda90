#pragma once
// The keys a sender holds down, and when it let go of the others, so that the
// hotkey poller can tell the program's own presses from the user's. Keys are
// whatever the sender presses (key codes on X, virtual-key codes in tests).
// Not locked: the sender that owns it does that.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "common/clock.h"

namespace quillon {

class HeldKeys {
 public:
  // `settle`: how long after a release the keyboard state may still report the key down.
  explicit HeldKeys(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) : settle_(settle) {}

  void press(std::uint32_t key) { keys_[key] = std::nullopt; }
  void release(std::uint32_t key, TimePoint now) {
    if (auto it = keys_.find(key); it != keys_.end()) it->second = now;
  }
  // Down at some moment at or after `since`, counting `settle` past each release.
  bool held_since(std::uint32_t key, TimePoint since) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    return !it->second || *it->second + settle_ >= since;
  }

 private:
  std::chrono::milliseconds settle_;
  std::map<std::uint32_t, std::optional<TimePoint>> keys_;  // nothing: still down
};

}  // namespace quillon
