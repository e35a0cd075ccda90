#pragma once
// The engine's worker threads: decision loop, input sender and hotkeys.
#include <functional>
#include <memory>

#include "platform/keyboard.h"

namespace quillon {

struct AppState;

// Stand-ins where no display is available: nothing is sent, nothing is down.
class NullKeySender final : public KeySender {
 public:
  void send(const KeyEvent&) override {}
};
class NullKeyboardState final : public KeyboardState {
 public:
  bool is_down(std::uint32_t) override { return false; }
};

// Starts the decision loop, the input sender, then `start_capture` (when
// given), then the hotkey thread. The threads run for the life of the process.
void start_engine_threads(AppState& st, std::shared_ptr<KeySender> keys, std::shared_ptr<KeyboardState> keyboard,
                          const std::function<void(AppState&)>& start_capture = {});

}  // namespace quillon
