#include "engine/engine_threads.h"

#include <thread>

#include "common/thread_name.h"
#include "engine/decision_loop.h"
#include "engine/hotkeys.h"
#include "engine/key_input.h"
#include "shell/app_state.h"

namespace quillon {

void start_engine_threads(AppState& st, std::shared_ptr<KeySender> keys, std::shared_ptr<KeyboardState> keyboard,
                          const std::function<void(AppState&)>& start_capture) {
  std::thread([shared = DecisionShared::from(st)] {
    name_this_thread("decision");
    RealClock clock;
    DecisionLoop loop(shared, clock);
    loop.run();
  }).detach();

  std::thread([shared = InputShared::from(st), keys] {
    name_this_thread("key-sender");
    RealClock clock;
    RealSleeper sleeper;
    MtRandom random;
    InputSender sender(shared, *keys, sleeper, clock, random);
    sender.run();
  }).detach();

  if (start_capture) start_capture(st);

  std::thread([shared = HotkeyShared::from(st), keys, keyboard] {
    name_this_thread("hotkeys");
    RealSleeper sleeper;
    RealClock clock;
    HotkeyPoller poller(shared, *keyboard, *keys, sleeper, clock);
    poller.run();
  }).detach();
}

}  // namespace quillon
