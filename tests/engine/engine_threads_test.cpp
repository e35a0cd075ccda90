#include "engine/engine_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "state/app_state.h"

namespace quillon {
namespace {

class SharedKeys : public KeySender {
 public:
  void send(const KeyEvent& e) override {
    std::lock_guard<std::mutex> l(mutex_);
    events_.push_back(e);
  }
  std::vector<KeyEvent> events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
};

// The whole road inside the engine: readings and a rule in, a key press and
// its confirmation out.
TEST(EngineThreads, ReadyRulePressesItsKey) {
  AppState st;
  {
    auto hs = st.hero_settings->write();
    *hs = default_hero_settings("Tariq");
    PriorityRule r;
    r.ability_id = "leap_smash";
    r.hotkey = "4";
    hs->rules_chill = {r};
  }
  st.calibration->lock()->hotkey_map["4"] = 3;
  {
    auto g = st.game_state->write();
    g->slots[3].ready = true;
  }
  st.game_window->lock()->presence = GameWindowView::Presence::Focused;
  // The capture's part: the picture stays current while the test runs.
  std::jthread picture([&st](std::stop_token stop) {
    while (!stop.stop_requested()) {
      st.picture_clock->seen(SteadyClock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto keys = std::make_shared<SharedKeys>();
  bool capture_started_between = false;
  auto threads = start_engine_threads(st, keys, std::make_shared<NullKeyboardState>(), [&](AppState&) {
    capture_started_between = true;
  });
  EXPECT_TRUE(capture_started_between);
  st.input_enabled->store(true);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (keys->events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Quiet the threads for the rest of this test process.
  st.input_enabled->store(false);
  auto events = keys->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (KeyEvent{'4', 0, false}));
  EXPECT_EQ(events[1], (KeyEvent{'4', 0, true}));
}

}  // namespace
}  // namespace quillon
