/*
 * Starts the engine's long-running threads, one each for choosing keys, sending them and polling
 * hotkeys. Each thread takes its own set of shared records from the application state and builds
 * its worker on its own stack, then runs it with its stop token. The threads meet through those
 * records and the shared key sender.
 */
#include "engine/engine_threads.h"

#include "common/thread_name.h"
#include "engine/decision_loop.h"
#include "engine/hotkeys.h"
#include "engine/key_input.h"
#include "state/app_state.h"

namespace quillon {

std::jthread start_decision_thread(const AppState& st) {
  return std::jthread([shared = DecisionShared::from(st)](std::stop_token stop) {
    name_this_thread("decision");
    // Declared before the loop, which keeps a reference to it.
    RealClock clock;
    DecisionLoop loop(shared, clock);
    loop.run(stop);
  });
}

std::jthread start_key_sender_thread(const AppState& st, std::shared_ptr<KeySender> keys) {
  return std::jthread([shared = InputShared::from(st), keys = std::move(keys)](std::stop_token stop) {
    name_this_thread("key-sender");
    RealClock clock;
    RealSleeper sleeper(stop);
    MtRandom random;
    InputSender sender(shared, *keys, sleeper, clock, random);
    sender.run(stop);
  });
}

std::jthread start_hotkey_thread(const AppState& st, std::shared_ptr<KeySender> keys,
                                 std::shared_ptr<KeyboardState> keyboard) {
  return std::jthread([shared = HotkeyShared::from(st), keys = std::move(keys),
                       keyboard = std::move(keyboard)](std::stop_token stop) {
    name_this_thread("hotkeys");
    RealSleeper sleeper(stop);
    RealClock clock;
    HotkeyPoller poller(shared, *keyboard, *keys, sleeper, clock);
    poller.run(stop);
  });
}

std::vector<std::jthread> start_engine_threads(AppState& st, std::shared_ptr<KeySender> keys,
                                               std::shared_ptr<KeyboardState> keyboard,
                                               const std::function<void(AppState&)>& start_capture) {
  std::vector<std::jthread> threads;
  threads.push_back(start_decision_thread(st));
  // Passed as a copy because the hotkey thread needs the sender too; moving it is left to that
  // last use.
  threads.push_back(start_key_sender_thread(st, keys));
  // Capture is optional and starts before the hotkey thread does.
  if (start_capture) start_capture(st);
  threads.push_back(start_hotkey_thread(st, std::move(keys), std::move(keyboard)));
  return threads;
}

}  // namespace quillon
