// get_game_state over the bridge's HTTP, as a page polls it, while 20 event
// streams receive events and 50 clients dribble their request heads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "headless/http_bridge.h"
#include "headless/raw_http.h"
#include "platform/loopback_connection.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"

namespace {

using namespace quillon;
using namespace std::chrono_literals;

// Starts a real HttpBridge on its own thread and surrounds it with the idle and listening
// connections that make up the load. The bridge's handler uses the state, dispatcher and mutex
// declared above it, so those must outlive the server thread. The destructor sees to that by
// joining the thread before any member goes.
struct LoadedBridge {
  AppState state;
  Dispatcher dispatcher;
  std::mutex invoke_mutex;
  std::unique_ptr<HttpBridge> bridge;
  std::thread server;
  std::vector<std::unique_ptr<LoopbackConnection>> slow, streams;

  // State and commands are complete before the server thread starts, so no request meets a
  // half-filled dispatcher. The port is read after bind(0), which leaves the choice of port to the
  // system.
  LoadedBridge() {
    *state.hero.lock() = "Tariq";
    *state.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(dispatcher);
    bridge = std::make_unique<HttpBridge>(
        [this](const std::string& c, const Json& a, HttpBridge::Reply reply) {
          CommandResult r;
          {
            // Invocations run one at a time. The lock ends with its block, before reply is called,
            // so handing over the result doesn't hold up the next invocation.
            std::lock_guard<std::mutex> l(invoke_mutex);
            r = dispatcher.invoke(c, a, state);
          }
          reply(std::move(r));
        },
        random_token());
    (void)bridge->bind(0);
    server = std::thread([this] { bridge->run(); });
    const int port = bridge->port();
    for (int i = 0; i < 50; ++i) {
      slow.push_back(std::make_unique<LoopbackConnection>(port));
      // Just the request line goes out, without the blank line that ends an HTTP head, so the
      // server is left with an unfinished request on each of these 50 connections.
      slow.back()->send("POST /invoke/get_game_state HTTP/1.1\r\n");
    }
    for (int i = 0; i < 20; ++i) {
      // Kept in the vector so the stream stays open as long as the fixture lives.
      streams.push_back(std::make_unique<LoopbackConnection>(port));
      streams.back()->send(quillon::testing::request_text("GET", "/events", port, {{"X-Quillon-Token", bridge->token()}}));
    }
  }
  ~LoadedBridge() {
    // run() has to return before join can, so stop comes first. The join can't be dropped:
    // destroying a std::thread that is still joinable ends the program.
    bridge->stop();
    server.join();
  }
  std::string request() const {
    return quillon::testing::request_text("POST", "/invoke/get_game_state", bridge->port(),
                                          {{"X-Quillon-Token", bridge->token()}}, "{}");
  }
};

// Sorts the samples in place, so the caller loses their order. Returns early when there are none,
// since size() - 1 would wrap around. With 200 samples, p50 is index 100 and p99 is index 198.
void report(benchmark::State& s, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  s.counters["p50_us"] = micros[micros.size() / 2];
  s.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  s.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

// One kept-alive connection, as a page's fetch reuses it; an event every 10 requests.
void BM_GetGameStateKeptAliveUnderLoad(benchmark::State& s) {
  // Built ahead of the loop, so starting the server and opening the 70 load connections isn't
  // timed.
  LoadedBridge b;
  LoopbackConnection conn(b.bridge->port());
  const std::string text = b.request();
  std::string buffer;
  std::vector<double> micros;
  int n = 0;
  for (auto _ : s) {
    // Emitted before the clock is read: the call itself isn't in the sample, but delivery to the
    // streams can overlap the request that follows. The first event comes with request 10.
    if (++n % 10 == 0) b.bridge->emit("burst-start", n);
    const auto begin = std::chrono::steady_clock::now();
    conn.send(text);
    auto r = quillon::testing::read_response(conn, buffer);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    if (!r || r->status != 200) s.SkipWithError("request failed");
  }
  report(s, micros);
}
// Real time, because the work happens on the server's threads while this one waits; its own CPU
// time would miss most of that.
BENCHMARK(BM_GetGameStateKeptAliveUnderLoad)->UseRealTime()->MinTime(2.0);

// A new connection per request.
void BM_GetGameStateNewConnectionUnderLoad(benchmark::State& s) {
  LoadedBridge b;
  const std::string text = b.request();
  std::vector<double> micros;
  for (auto _ : s) {
    // The clock starts before round_trip, which is given just a port, so connecting counts towards
    // the sample.
    const auto begin = std::chrono::steady_clock::now();
    auto r = quillon::testing::round_trip(b.bridge->port(), text);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    if (!r || r->status != 200) s.SkipWithError("request failed");
  }
  report(s, micros);
}
BENCHMARK(BM_GetGameStateNewConnectionUnderLoad)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
