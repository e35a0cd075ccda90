#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "headless/http_bridge.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/shell_commands.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

TEST(RequestGuard, AcceptsOnlyLoopbackHostOriginAndTheToken) {
  RequestGuard g{"abc123", 8123};
  struct HostCase {
    const char* host;
    bool ok;
  };
  for (const HostCase& c : {HostCase{"127.0.0.1:8123", true}, HostCase{"localhost:8123", true},
                            HostCase{"127.0.0.1:8124", false}, HostCase{"evil.example:8123", false},
                            HostCase{"127.0.0.1", false}, HostCase{"", false}}) {
    EXPECT_EQ(g.host_allowed(c.host), c.ok) << c.host;
  }
  for (const HostCase& c : {HostCase{"", true}, HostCase{"http://127.0.0.1:8123", true},
                            HostCase{"http://localhost:8123", true}, HostCase{"https://127.0.0.1:8123", false},
                            HostCase{"http://evil.example", false}, HostCase{"null", false}}) {
    EXPECT_EQ(g.origin_allowed(c.host), c.ok) << c.host;
  }
  EXPECT_TRUE(g.token_matches("abc123"));
  EXPECT_FALSE(g.token_matches("abc124"));
  EXPECT_FALSE(g.token_matches("abc12"));
  EXPECT_FALSE(g.token_matches(""));
  EXPECT_FALSE((RequestGuard{"", 1}.token_matches("")));
}

TEST(RandomToken, Is64HexDigitsAndFresh) {
  std::string a = random_token(), b = random_token();
  EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(a, b);
}

struct BridgeFixture : ::testing::Test {
  quillon::testing::TempDir dir;
  AppState state;
  Dispatcher dispatcher;
  std::unique_ptr<HttpBridge> bridge;
  std::thread server;
  int port = 0;

  BridgeFixture() {
    state.data_dir = dir.str();
    *state.hero.lock() = "Tariq";
    register_all_commands(dispatcher);
    bridge = std::make_unique<HttpBridge>(
        [this](const std::string& c, const Json& a) { return dispatcher.invoke(c, a, state); }, random_token());
    port = bridge->bind(0);
    server = std::thread([this] { bridge->run(); });
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 200 && !probe.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~BridgeFixture() override {
    bridge->stop();
    server.join();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Quillon-Token", bridge->token()}}; }
};

TEST_F(BridgeFixture, InvokeAnswersResultsAndErrors) {
  ASSERT_GT(port, 0);
  auto c = client();
  auto r = c.Post("/invoke/get_game_state", auth(), "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)["hero"], "Tariq");

  r = c.Post("/invoke/set_input_enabled", auth(), R"({"enabled": true})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "null");
  EXPECT_TRUE(state.input_enabled->load());

  struct Case {
    const char* path;
    const char* body;
    const char* error_fragment;
  };
  const Case cases[] = {
      {"/invoke/no_such_command", "{}", "command no_such_command not found"},
      {"/invoke/set_input_enabled", "{}", "missing required key enabled"},
      {"/invoke/set_input_enabled", R"({"enabled": "yes"})", "expected a boolean"},
      {"/invoke/save_settings", R"({"settingsJson": "{oops"})", ""},
      {"/invoke/set_input_enabled", "{not json", "invalid JSON arguments"},
  };
  for (const Case& k : cases) {
    r = c.Post(k.path, auth(), k.body, "application/json");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 400) << k.path << " " << k.body;
    auto body = Json::parse(r->body);
    ASSERT_TRUE(body["error"].is_string());
    EXPECT_THAT(body["error"].get<std::string>(), HasSubstr(k.error_fragment));
  }
}

TEST_F(BridgeFixture, RefusesRequestsWithoutTokenOrFromForeignOrigins) {
  auto c = client();
  const std::string good = bridge->token();
  struct Case {
    httplib::Headers headers;
    std::string query;
    int status;
  };
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const Case cases[] = {
      {{}, "", 403},
      {{{"X-Quillon-Token", std::string(good[0] == '0' ? "1" : "0") + good.substr(1)}}, "", 403},  // one digit off
      {{{"X-Quillon-Token", good}}, "", 200},
      {{}, "?token=" + good, 200},
      {{{"Cookie", "quillon_token=" + good}}, "", 200},
      {{{"X-Quillon-Token", good}, {"Origin", "http://evil.example"}}, "", 403},
      {{{"X-Quillon-Token", good}, {"Origin", "http://" + host}}, "", 200},
      {{{"X-Quillon-Token", good}, {"Host", "evil.example:" + std::to_string(port)}}, "", 403},
  };
  for (const Case& k : cases) {
    auto r = c.Post("/invoke/toggle_bot" + k.query, k.headers, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.query << " headers=" << k.headers.size();
  }
  // Only the four accepted calls toggled the flag: even count, back to false.
  EXPECT_FALSE(state.input_enabled->load());
}

TEST_F(BridgeFixture, ServesEmbeddedPages) {
  auto c = client();
  auto r = c.Get(("/index.html?token=" + bridge->token()).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->get_header_value("Content-Type"), HasSubstr("text/html"));
  EXPECT_THAT(r->body, HasSubstr("bridge-http.js"));
  // The page's own script loads with the cookie the first answer set.
  std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
  r = c.Get("/bridge-http.js", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("window.invoke"));
  r = c.Get("/no/such/file.js", auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = c.Get("/../../etc/passwd", auth());
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 200);
}

TEST_F(BridgeFixture, EventsStreamToEverySubscriber) {
  std::atomic<int> received{0};
  std::string first, second;
  std::mutex m;
  auto listen = [&](std::string& into) {
    auto c = client();
    c.Get(("/events?token=" + bridge->token()).c_str(), [&](const char* data, size_t len) {
      std::lock_guard<std::mutex> l(m);
      into.append(data, len);
      if (into.find("burst-done") != std::string::npos) {
        ++received;
        return false;
      }
      return true;
    });
  };
  std::thread a([&] { listen(first); });
  std::thread b([&] { listen(second); });
  // Events only reach streams that are open; repeat until both saw one.
  for (int i = 0; i < 400 && received < 2; ++i) {
    bridge->emit("burst-done", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  a.join();
  b.join();
  EXPECT_EQ(received.load(), 2);
  EXPECT_THAT(first, HasSubstr(R"(data: {"event":"burst-done","payload":true})" "\n\n"));
}

}  // namespace
}  // namespace quillon
