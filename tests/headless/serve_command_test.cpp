/*
 * Drives serve_command through a Dispatcher and checks how slow and quick commands share one
 * serial mutex. The first test serves the network commands against a loopback service that keeps
 * requests waiting, polls the game state meanwhile, then releases the service and collects the
 * answers. The second registers one quick and one deferred command of its own, measures how many
 * quick handlers overlap, and probes the mutex from inside the replies. Replies can arrive on
 * another thread, so results pass through mutexes, atomics and promises, and the test waits for
 * them before it checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "headless/serve_command.h"
#include "net/loopback.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Collects replies by name; they may come from the network worker.
struct Replies {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, CommandResult> got;

  // The callback keeps a pointer to this object, so a Replies must outlive the commands it was
  // handed to.
  Reply to(const std::string& name) {
    return [this, name](CommandResult r) {
      std::lock_guard<std::mutex> l(m);
      got[name] = std::move(r);
      cv.notify_all();
    };
  }
  bool has(const std::string& name) {
    std::lock_guard<std::mutex> l(m);
    return got.count(name) != 0;
  }
  // Counts distinct names, since a second reply under the same name overwrites the first. Gives
  // false when the limit passes first.
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return got.size() >= count; });
  }
};

TEST(ServeCommand, GameStateAnswersWhileEveryNetworkCommandWaitsOnASilentService) {
  quillon::testing::LoopbackServer service;
  std::atomic<int> requests{0};
  auto silent = [&](const httplib::Request&, httplib::Response& res) {
    // Counted before the wait, so the test can see that a request has arrived while it is still
    // unanswered.
    ++requests;
    service.hang();
    // One body serves every route, so it carries both a config list and a single config.
    res.set_content(R"({"configs":[],"config":{"rules_chill":[],"rules_spend":[]}})", "application/json");
  };
  service.server.Get(".*", silent);
  service.server.Post(".*", silent);
  service.server.Delete(".*", silent);
  service.start();

  quillon::testing::TempDir data;
  data.write("configs/tariq.json", R"({"rules_st": [], "rules_aoe": []})");
  AppState state;
  state.data_dir = data.str();
  state.service.base_url = service.url();
  *state.session_ticket.lock() = "ticket";
  *state.hero.lock() = "Tariq";
  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  std::mutex serial;

  struct Call {
    const char* command;
    Json args;
  };
  const std::string rules = "[]";
  const Call network[] = {
      {"list_my_configs", {{"hero", "Tariq"}}},
      {"list_public_configs", {{"hero", "Tariq"}}},
      {"load_config", {{"hero", "Tariq"}, {"name", "12"}}},
      {"save_settings_to_server",
       {{"hero", "Tariq"}, {"name", "n"}, {"rulesChillJson", rules}, {"rulesSpendJson", rules}, {"isPublic", false}}},
      {"share_config_publish", {{"hero", "Tariq"}, {"name", "n"}, {"rulesChillJson", rules}, {"rulesSpendJson", rules}}},
      {"delete_my_config", {{"hero", "Tariq"}, {"configId", "12"}}},
      {"seed_all_defaults", Json::object()},
      {"check_updates", Json::object()},
  };
  Replies replies;
  for (const Call& c : network) {
    EXPECT_TRUE(dispatcher.runs_on_worker(c.command)) << c.command;
    const auto before = Clock::now();
    serve_command(dispatcher, state, serial, c.command, c.args, replies.to(c.command));
    // A call that waited for its answer would block here, because release() comes later on this
    // same thread.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1)) << c.command << " held up its caller";
  }
  while (requests == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // A few polls, as the pages make them every 100 ms.
  std::vector<Clock::duration> took;
  // A request has reached the service by now, so these polls run while the network side is really
  // busy.
  for (int i = 0; i < 5; ++i) {
    std::promise<CommandResult> answer;
    const auto before = Clock::now();
    serve_command(dispatcher, state, serial, "get_game_state", Json::object(),
                  [&](CommandResult r) { answer.set_value(std::move(r)); });
    // The reply may have set the promise already; the shared state keeps the value, so taking the
    // future afterwards loses nothing.
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    took.push_back(Clock::now() - before);
    CommandResult r = future.get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["hero"], "Tariq");
  }
  // After sorting, took[2] is the median of five, so up to two polls delayed by a loaded machine
  // do not fail the test: 1, 1, 2, 90 and 150 ms give 2 ms.
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[2], std::chrono::milliseconds(100));
  EXPECT_EQ(requests, 1) << "the network commands wait their turn behind the silent request";
  for (const Call& c : network) EXPECT_FALSE(replies.has(c.command)) << c.command << " answered too early";

  service.release();
  ASSERT_TRUE(replies.wait_for(std::size(network)));
  for (const Call& c : network) {
    // Read without the mutex: wait_for has seen all eight names and each command was served once,
    // so no further reply is due.
    const CommandResult& r = replies.got[c.command];
    EXPECT_TRUE(r.ok) << c.command << ": " << r.error;
  }
  // Eight commands must add up to eight requests, so a repeated request would show here.
  EXPECT_EQ(requests, static_cast<int>(std::size(network)));
}

TEST(ServeCommand, QuickCommandsRunOneAtATimeAndRepliesComeOutsideTheLock) {
  AppState state;
  Dispatcher dispatcher;
  std::mutex serial;
  std::atomic<int> inside{0}, most{0};
  dispatcher.add("quick", {}, [&](AppState&, const Args&) {
    // The incremented value is the number of handlers inside at this moment. The sleep keeps each
    // one inside long enough that two unserialized callers would meet and record 2.
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside;
    return Json(true);
  });
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = false;
  // The handler itself returns at once; only the continuation it hands back waits for the gate.
  dispatcher.add_deferred("slow", {}, [&](AppState&, const Args&) -> Continuation {
    return [&] {
      std::unique_lock<std::mutex> l(gate_mutex);
      gate_cv.wait(l, [&] { return gate_open; });
      return Json("late");
    };
  });

  // Whether another thread could take the serial lock right now; only asked
  // while no other caller is serving.
  auto serial_free = [&] {
    // The probe needs a thread of its own, because calling try_lock on a std::mutex the calling
    // thread already holds is undefined behaviour.
    return std::async(std::launch::async, [&] {
      if (!serial.try_lock()) return false;
      serial.unlock();
      return true;
    }).get();
  };
  std::atomic<int> replies{0}, under_lock{0};
  std::atomic<bool> check_lock{true};
  auto reply = [&](CommandResult r) {
    EXPECT_TRUE(r.ok) << r.error;
    // Noted before replies goes up, so whoever sees the final reply count also sees the final
    // under_lock.
    if (check_lock && !serial_free()) ++under_lock;
    ++replies;
  };

  serve_command(dispatcher, state, serial, "quick", Json::object(), reply);
  EXPECT_EQ(replies, 1) << "a quick command answers before serve_command returns";
  serve_command(dispatcher, state, serial, "slow", Json::object(), reply);
  EXPECT_EQ(replies, 1);

  check_lock = false;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) serve_command(dispatcher, state, serial, "quick", Json::object(), reply);
    });
  }
  for (auto& t : callers) t.join();
  // 1 from the first call plus 4 threads times 25 calls; the slow command is still missing.
  EXPECT_EQ(replies, 101) << "quick commands answer while the slow one waits";
  EXPECT_EQ(most, 1);

  // Switched on before the gate opens, so that the late reply is probed as well.
  check_lock = true;
  {
    std::lock_guard<std::mutex> l(gate_mutex);
    gate_open = true;
  }
  gate_cv.notify_all();
  // Waits at least 10 s (2000 times 5 ms) before giving up on the slow reply.
  for (int i = 0; i < 2000 && replies < 102; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(replies, 102);
  EXPECT_EQ(under_lock, 0);
}

}  // namespace
}  // namespace quillon
