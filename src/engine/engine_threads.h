#pragma once
// The engine's worker threads: decision loop, input sender and hotkeys. Each
// runs its loop until its stop token is requested; the stop also ends the
// pause it is in.
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/keyboard.h"

namespace quillon {

struct AppState;

// Nothing is down: for runs without a keyboard to read.
class NullKeyboardState final : public KeyboardState {
 public:
  bool is_down(std::uint32_t) override { return false; }
};

std::jthread start_decision_thread(const AppState& st);
std::jthread start_key_sender_thread(const AppState& st, std::shared_ptr<KeySender> keys);
std::jthread start_hotkey_thread(const AppState& st, std::shared_ptr<KeySender> keys,
                                 std::shared_ptr<KeyboardState> keyboard);

// Starts the decision loop, the input sender, then `start_capture` (when
// given), then the hotkey thread. Dropping the threads stops and joins them.
std::vector<std::jthread> start_engine_threads(AppState& st, std::shared_ptr<KeySender> keys,
                                               std::shared_ptr<KeyboardState> keyboard,
                                               const std::function<void(AppState&)>& start_capture = {});

}  // namespace quillon
