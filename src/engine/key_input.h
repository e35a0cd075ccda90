#pragma once
// Key injection: one hotkey text as a timed key sequence, and the input sender
// that presses the decision loop's choices.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <stop_token>
#include <string_view>

#include "common/clock.h"
#include "common/locks.h"
#include "engine/hotkey_press.h"
#include "platform/keyboard.h"
#include "state/app_state.h"
#include "state/calibration.h"
#include "state/game_window.h"

namespace quillon {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Uniform in lo..hi, both included.
  virtual std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) = 0;
};

class MtRandom final : public RandomSource {
 public:
  MtRandom() : engine_(std::random_device{}()) {}
  explicit MtRandom(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) override {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(engine_);
  }

 private:
  std::mt19937 engine_;
};

struct InputShared {
  std::shared_ptr<InputSwitch> input_enabled;
  std::shared_ptr<Locked<std::optional<std::string>>> pending_key;
  std::shared_ptr<Locked<PixelConfig>> calibration;
  std::shared_ptr<Locked<LastPress>> last_press;
  // When set, the sender sleeps until a key is handed over instead of looking every 25 ms.
  std::shared_ptr<Wakeup> key_handed;
  // When set, asked right before each key: a key goes out only while the game has the keyboard.
  std::shared_ptr<GameFocusProbe> focus_probe;

  static InputShared from(const AppState& st);
};

class InputSender {
 public:
  // Held: the game did not have the keyboard, so the key was dropped unsent.
  enum class Outcome { Idle, Dropped, Held, Pressed };
  struct Tick {
    Outcome outcome = Outcome::Idle;
    std::string hotkey;
    std::uint32_t taps = 0;
  };

  InputSender(InputShared shared, KeySender& keys, Sleeper& sleeper, const Clock& clock, RandomSource& random);

  // One round: the handed key, if any, pressed; includes the pauses after a press.
  Tick tick();
  void run(const std::stop_token& stop = {});

 private:
  InputShared shared_;
  KeySender& keys_;
  Sleeper& sleeper_;
  const Clock& clock_;
  RandomSource& random_;
  std::map<std::string, TimePoint> last_sends_;
};

}  // namespace quillon
