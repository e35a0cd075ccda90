/*
 * Runs the worker threads against fake devices and checks that they start, do their work and stop
 * in time. The fakes count the calls the workers make, and the tests watch those counters to learn
 * that a thread is running or has really ended. One test drives each start function alone through
 * several cycles, others go through worker_starter with devices present or missing, and the last
 * uses a bare WorkerThreads set.
 */
#include "app/workers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture/capture_thread.h"
#include "common/dispatcher.h"
#include "engine/engine_threads.h"
#include "platform/fake/fake_platform.h"
#include "shell/shell_commands.h"
#include "state/app_state.h"
#include "support/eventually.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Never connects, so the capture thread sits in its 2 s retry pause.
class NoScreen final : public ScreenAccess {
 public:
  Result<std::unique_ptr<ScreenConnection>> connect() override {
    // Counted before the failure is returned, so a test can see that the capture thread has got as
    // far as connecting.
    ++connects;
    return make_error("no screen here");
  }
  std::atomic<int> connects{0};
};

class CountingKeys final : public KeySender {
 public:
  void send(const KeyEvent&) override { ++sent; }
  std::atomic<int> sent{0};
};

// Reports each key as up, so the hotkey thread keeps polling without ever seeing a press.
class CountingKeyboard final : public KeyboardState {
 public:
  bool is_down(std::uint32_t) override {
    ++polls;
    return false;
  }
  std::atomic<int> polls{0};
};

// A stop must end a worker within this even from its longest pause; the
// programs promise to be gone within 2 s of a signal.
constexpr auto kStopBound = 2s;

std::chrono::milliseconds time_of(const std::function<void()>& f) {
  // The steady clock does not jump when the system time is set, so the measured stop time can be
  // trusted against kStopBound.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Shared ownership lets a test read the counters of the very objects the workers hold, even after
// those workers have ended.
struct Devices {
  std::shared_ptr<NoScreen> screen = std::make_shared<NoScreen>();
  std::shared_ptr<CountingKeys> keys = std::make_shared<CountingKeys>();
  std::shared_ptr<CountingKeyboard> keyboard = std::make_shared<CountingKeyboard>();

  PlatformDevices platform() const {
    PlatformDevices d;
    d.screen = screen;
    d.keys = keys;
    d.keyboard = keyboard;
    return d;
  }
};

TEST(WorkerCycles, EachWorkerStopsPromptlyCycleAfterCycle) {
  Devices dev;
  FakeEnvironment env;
  struct Case {
    const char* name;
    std::function<std::jthread(AppState&)> start;
    // Tells whether the worker has touched its device. The decision and key sender cases have no
    // counter to watch and return true at once, so only the short sleep gives them time to start.
    std::function<bool()> ran;
  };
  const Case cases[] = {
      {"decision", [](AppState& st) { return start_decision_thread(st); }, [] { return true; }},
      {"key sender", [&](AppState& st) { return start_key_sender_thread(st, dev.keys); }, [] { return true; }},
      {"hotkeys", [&](AppState& st) { return start_hotkey_thread(st, dev.keys, dev.keyboard); },
       [&] { return dev.keyboard->polls.load() > 0; }},
      {"capture", [&](AppState& st) { return start_capture_worker(st, dev.screen, env); },
       [&] { return dev.screen->connects.load() > 0; }},
  };
  for (const Case& c : cases) {
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(std::string(c.name) + ", cycle " + std::to_string(cycle));
      // Without the reset, counts from an earlier cycle would satisfy ran() before this cycle's
      // thread had done anything.
      dev.screen->connects = 0;
      dev.keyboard->polls = 0;
      ::testing::internal::CaptureStderr();
      {
        // Declared before the thread so that it is destroyed after it: the jthread joins on
        // destruction, and the worker uses this state until then.
        AppState st;
        std::jthread t = c.start(st);
        ASSERT_TRUE(t.joinable());
        EXPECT_TRUE(testing::eventually(c.ran));
        std::this_thread::sleep_for(30ms);  // well inside its pause now
        EXPECT_LT(time_of([&] {
                    t.request_stop();
                    t.join();
                  }),
                  kStopBound);
      }
      ::testing::internal::GetCapturedStderr();
    }
  }
}

TEST(WorkerStarter, StartsEveryWorkerAndStopsThemTogether) {
  Devices dev;
  FakeEnvironment env;
  AppState st;
  ::testing::internal::CaptureStderr();
  worker_starter(env, dev.platform())(st);
  EXPECT_EQ(st.workers->size(), 5u);  // decision, key sender, capture, game watch, hotkeys
  EXPECT_NE(st.focus_probe, nullptr);
  EXPECT_EQ(st.screen, dev.screen.get());
  EXPECT_TRUE(st.key_sender_ok->load());
  EXPECT_TRUE(testing::eventually([&] { return dev.screen->connects > 0 && dev.keyboard->polls > 0; }));

  EXPECT_LT(time_of([&] { st.workers->stop_and_join(); }), kStopBound);
  EXPECT_EQ(st.workers->size(), 0u);
  // Read after the join, when no worker should be left to raise them. The pause that follows gives
  // a surviving thread time to show itself by another poll or connect.
  const int polls = dev.keyboard->polls.load(), connects = dev.screen->connects.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(dev.keyboard->polls.load(), polls) << "a hotkey poll after the stop";
  EXPECT_EQ(dev.screen->connects.load(), connects);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::Not(HasSubstr("[keys]")));
}

TEST(WorkerStarter, WithoutAScreenThereIsNoCaptureThread) {
  Devices dev;
  FakeEnvironment env;
  AppState st;
  PlatformDevices d = dev.platform();
  d.screen = nullptr;
  worker_starter(env, d)(st);
  // Only the screen differs from the five-worker test above, so a null screen costs two workers,
  // not the capture thread alone.
  EXPECT_EQ(st.workers->size(), 3u);
  EXPECT_EQ(st.screen, nullptr);
}

TEST(WorkerStarter, MissingKeySendingIsLoggedAndShownToThePages) {
  Devices dev;
  FakeEnvironment env;
  AppState st;
  PlatformDevices d = dev.platform();
  d.key_sending_ok = false;
  d.problems = {"[keys] cannot open key sending here"};
  ::testing::internal::CaptureStderr();
  worker_starter(env, d)(st);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[keys] cannot open key sending here\n"));
  EXPECT_FALSE(st.key_sender_ok->load());

  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  *st.hero.lock() = "Tariq";
  // Asks through the dispatcher, as a page would, so the flag is checked in the reply as well as
  // in AppState.
  auto r = dispatcher.invoke("get_game_state", Json::object(), st);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["key_sender_ok"], false);
  st.workers->stop_and_join();
}

// The thread leaves its loop only on a stop request, and the test makes none after add. saw_stop
// turning true therefore shows that the set passes its earlier stop on to a late arrival.
TEST(WorkerThreadsSet, ThreadAddedAfterTheStopIsStoppedAtOnce) {
  WorkerThreads set;
  set.stop_and_join();
  std::atomic<bool> saw_stop{false};
  set.add(std::jthread([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    saw_stop = true;
  }));
  EXPECT_TRUE(testing::eventually([&] { return saw_stop.load(); }, 2s));
}

}  // namespace
}  // namespace quillon
