#pragma once
// Pressing one hotkey text as a timed sequence of key events.
#include <chrono>
#include <stop_token>
#include <string_view>

#include "platform/keyboard.h"

namespace quillon {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// Wall-clock sleeps, cut short once `stop` is requested.
class RealSleeper final : public Sleeper {
 public:
  RealSleeper() = default;
  explicit RealSleeper(std::stop_token stop) : stop_(std::move(stop)) {}
  void sleep(std::chrono::milliseconds d) override;

 private:
  std::stop_token stop_;
};

// Presses the hotkey: the modifiers (left Ctrl, Alt, Shift, in this order)
// lead by 30 ms, the key is held 50 ms, and 10 ms after its release the
// modifiers come up in the reverse order. Texts that name no key press
// nothing. Once a key is down its release follows, even when the sleeper is
// cut short.
void press_hotkey(KeySender& keys, Sleeper& sleeper, std::string_view text);

}  // namespace quillon
