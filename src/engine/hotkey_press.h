#pragma once
// Pressing one hotkey text as a timed sequence of key events.
#include <chrono>
#include <cstdint>
#include <optional>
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

// The key a hotkey text names: "4" -> (0x34, no Shift), "s-Q" -> (0x51, Shift).
struct HotkeyKey {
  std::uint16_t vk = 0;
  bool shift = false;
};
std::optional<HotkeyKey> parse_hotkey(std::string_view text);

// Presses the hotkey (Shift leads by 30 ms, key held 50 ms, 10 ms after release);
// texts that name no key press nothing.
void press_hotkey(KeySender& keys, Sleeper& sleeper, std::string_view text);

}  // namespace quillon
