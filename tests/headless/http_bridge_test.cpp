/*
 * Drives the HTTP bridge over real loopback sockets and checks what a client sees: statuses,
 * headers, bodies and event streams. BridgeFixture joins a fresh AppState and dispatcher to a
 * bridge whose loop runs on its own thread; a test first sets options or invoke if it needs to,
 * calls start(), then talks to the chosen port. Commands go through call(), or through round_trip
 * when the exact headers matter, and events through subscribe() and read_until(). The first two
 * tests need no server and check the guard and the token alone.
 */
#include "headless/http_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/loopback_connection.h"
#include "raw_http.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "support/failure_text.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using quillon::testing::round_trip;
using quillon::testing::read_response;
using quillon::testing::request_text;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Host must be present and carry the bridge's own port, while an empty Origin passes, since
// browsers leave that header out of some requests. The text null, which browsers send for opaque
// origins, is refused, and so is https on the right host and port.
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
  // A guard built with an empty token must match nothing, or a request without a token would get
  // in.
  EXPECT_FALSE((RequestGuard{"", 1}.token_matches("")));
}

// 64 hex digits carry 256 bits, so two equal tokens in a row point to a broken source and not to
// chance.
TEST(RandomToken, Is64HexDigitsAndFresh) {
  std::string a = random_token(), b = random_token();
  // std::regex: gtest's own regular expressions on Windows know no classes.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, b);
}

// Ids of the events in a stream's text, in order (the opening bare id included).
std::vector<int> event_ids(const std::string& text) {
  std::vector<int> ids;
  static const std::regex id_line(R"(id: (\d+)\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), id_line), end; it != end; ++it) {
    ids.push_back(std::stoi((*it)[1].str()));
  }
  return ids;
}

// A bridge over the real commands, on a free port.
struct BridgeFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the bridge goes before invoke, the mutex, the
  // dispatcher and the state that its callback uses.
  quillon::testing::TempDir dir;
  AppState state;
  Dispatcher dispatcher;
  std::mutex invoke_mutex;
  HttpBridgeOptions options;
  // Replaced by tests that answer differently.
  HttpBridge::Invoke invoke = [this](const std::string& c, const Json& a, HttpBridge::Reply reply) {
    CommandResult r;
    {
      // The commands share one AppState, so the lock lets one run at a time even if the bridge
      // calls in from several threads. It is released before reply, so sending an answer holds up
      // no other command.
      std::lock_guard<std::mutex> l(invoke_mutex);
      r = dispatcher.invoke(c, a, state);
    }
    reply(std::move(r));
  };
  std::unique_ptr<HttpBridge> bridge;
  std::thread server;
  int port = 0;

  BridgeFixture() {
    state.data_dir = dir.str();
    *state.hero.lock() = "Tariq";
    register_all_commands(dispatcher);
  }
  // options go into the bridge here, so a test sets them before this call. The lambda looks up
  // invoke on each request, but replacing it while the server runs would race with requests being
  // handled.
  void start() {
    bridge = std::make_unique<HttpBridge>(
        [this](const std::string& c, const Json& a, HttpBridge::Reply reply) { invoke(c, a, std::move(reply)); },
        random_token(), options);
    // Port 0 lets the system pick a free port, so the number is known only after bind.
    ASSERT_TRUE(bridge->bind(0).ok());
    port = bridge->port();
    server = std::thread([this] { bridge->run(); });
  }
  // run() keeps the server thread busy until stop(), so stopping has to come before join. A test
  // that never called start() has no bridge and nothing to join.
  ~BridgeFixture() override {
    if (!bridge) return;
    bridge->stop();
    server.join();
  }

  Headers auth() const { return {{"X-Quillon-Token", bridge->token()}}; }
  std::optional<quillon::testing::RawResponse> call(const std::string& command, const std::string& body,
                                                    Headers headers = {}) {
    // Empty headers mean the token is added, so this helper cannot send a request without any
    // headers; tests of refusal use round_trip.
    if (headers.empty()) headers = auth();
    return round_trip(port, request_text("POST", "/invoke/" + command, port, headers, body));
  }
  // Opens an event stream and waits for the bare id that opens it: from then on
  // the stream receives every event.
  std::unique_ptr<LoopbackConnection> subscribe(std::string& received, Headers extra = {}) {
    auto conn = std::make_unique<LoopbackConnection>(port);
    Headers headers = auth();
    headers.insert(headers.end(), extra.begin(), extra.end());
    conn->send(request_text("GET", "/events", port, headers));
    auto opened = [&] {
      // The head ends with a blank line of its own, so the search for the one after the opening id
      // starts 4 characters later, in the body.
      const auto head_end = received.find("\r\n\r\n");
      return head_end != std::string::npos && received.find("\n\n", head_end + 4) != std::string::npos;
    };
    while (!opened()) {
      // A closed connection or 5 s without data ends the wait, and the connection is returned all
      // the same; received shows whether the stream opened.
      if (conn->receive(received, 5s) != LoopbackConnection::Read::Data) break;
    }
    return conn;
  }
  // Reads a stream until `fragment` arrives.
  static bool read_until(LoopbackConnection& conn, std::string& received, const std::string& fragment) {
    // received keeps all the text so far, so a fragment split over two reads, or one that came in
    // before this call, is still found.
    while (received.find(fragment) == std::string::npos) {
      if (conn.receive(received, 5s) != LoopbackConnection::Read::Data) return false;
    }
    return true;
  }
};

TEST_F(BridgeFixture, InvokeAnswersResultsAndErrors) {
  start();
  auto r = call("get_game_state", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(r->body)["hero"], "Tariq");

  r = call("set_input_enabled", R"({"enabled": true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "null");
  EXPECT_TRUE(state.input_enabled->load());

  struct Case {
    const char* command;
    const char* body;
    const char* error_fragment;
  };
  // Each case must end in status 400 with a JSON error string, whether the command is unknown, its
  // arguments do not fit or the body is not JSON. The empty fragment for save_settings matches any
  // text, so there only the presence of an error string counts.
  const Case cases[] = {
      {"no_such_command", "{}", "command no_such_command not found"},
      {"set_input_enabled", "{}", "missing required key enabled"},
      {"set_input_enabled", R"({"enabled": "yes"})", "expected a boolean"},
      {"save_settings", R"({"settingsJson": "{oops"})", ""},
      {"set_input_enabled", "{not json", "invalid JSON arguments"},
  };
  for (const Case& k : cases) {
    r = call(k.command, k.body);
    ASSERT_TRUE(r) << k.command;
    EXPECT_EQ(r->status, 400) << k.command << " " << k.body;
    auto body = Json::parse(r->body);
    ASSERT_TRUE(body["error"].is_string());
    EXPECT_THAT(body["error"].get<std::string>(), HasSubstr(k.error_fragment));
  }
  r = round_trip(port, request_text("GET", "/invoke/get_game_state", port, auth()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  // The hyphen makes this a 404, where the unknown no_such_command above gets 400.
  r = call("bad-name", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(BridgeFixture, CommandsAndEventsNeedTheTokenHeaderAndThisOrigin) {
  start();
  const std::string good = bridge->token();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Changing the first digit, 0 to 1 or anything else to 0, gives a token of the right length that
  // is sure to differ.
  const std::string one_off = std::string(good[0] == '0' ? "1" : "0") + good.substr(1);
  struct Case {
    const char* name;
    Headers headers;
    std::string query;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, "", 403},
      {"one digit off", {{"X-Quillon-Token", one_off}}, "", 403},
      {"header", {{"X-Quillon-Token", good}}, "", 200},
      {"query only", {}, "?token=" + good, 403},
      {"cookie only", {{"Cookie", "quillon_token=" + good}}, "", 403},
      {"foreign origin", {{"X-Quillon-Token", good}, {"Origin", "http://evil.example"}}, "", 403},
      {"own origin", {{"X-Quillon-Token", good}, {"Origin", "http://" + host}}, "", 200},
      {"foreign host", {{"X-Quillon-Token", good}, {"Host", "evil.example:" + std::to_string(port)}}, "", 403},
  };
  // Counts the calls that should have flipped the flag. Two cases expect 200, so it flips twice
  // and ends false; a single refused call that still ran would leave it true and fail the check
  // after the loop.
  int accepted = 0;
  for (const Case& k : cases) {
    auto r = round_trip(port, request_text("POST", "/invoke/toggle_bot" + k.query, port, k.headers, "{}"));
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    if (r->status == 200) ++accepted;

    // An accepted stream stays open, so the 300 ms limit ends the read and leaves the head to
    // check.
    auto e = round_trip(port, request_text("GET", "/events" + k.query, port, k.headers), 300ms);
    ASSERT_TRUE(e) << k.name;
    EXPECT_EQ(e->status, k.status) << k.name;
    if (k.status == 200) {
      EXPECT_EQ(e->header("Content-Type"), "text/event-stream") << k.name;
    } else {
      EXPECT_THAT(e->body, HasSubstr("\"error\"")) << k.name;
    }
  }
  // Only the accepted calls toggled the flag.
  EXPECT_EQ(state.input_enabled->load(), accepted % 2 == 1);
}

TEST_F(BridgeFixture, ServesPagesWithoutTheTokenAndNeverSetsACookie) {
  start();
  struct Case {
    std::string target;
    int status;
    const char* type;
    const char* fragment;
  };
  // Pages load without a token because a browser opening an address cannot add the header, and a
  // token in the query changes nothing here. Climbing out with dot-dot gets the same 404 as an
  // unknown name.
  const Case cases[] = {
      {"/", 200, "text/html", "bridge-http.js"},
      {"/index.html?token=whatever", 200, "text/html", "bridge-http.js"},
      {"/mini.html", 200, "text/html", "bridge-http.js"},
      {"/bridge-http.js", 200, "text/javascript", "X-Quillon-Token"},
      {"/icons/32x32.png", 200, "image/png", "PNG"},
      {"/no/such/file.js", 404, "text/plain", "not found"},
      {"/../../etc/passwd", 404, "text/plain", "not found"},
  };
  for (const Case& c : cases) {
    auto r = round_trip(port, request_text("GET", c.target, port));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_THAT(r->header("Content-Type"), HasSubstr(c.type)) << c.target;
    EXPECT_THAT(r->body, HasSubstr(c.fragment)) << c.target;
    EXPECT_FALSE(r->has_header("Set-Cookie:")) << c.target;
  }
  // Nor on commands, refusals or streams.
  auto r = call("get_game_state", "");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Set-Cookie:"));
  r = round_trip(port, request_text("GET", "/index.html", port, {{"Origin", "http://evil.example"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(r->has_header("Set-Cookie:"));
  std::string received;
  auto stream = subscribe(received);
  EXPECT_THAT(received, HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(received, ::testing::Not(HasSubstr("Set-Cookie")));
  r = round_trip(port, request_text("DELETE", "/index.html", port));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

// As the pages write it: "/" before every path, so "/C:/..." on Windows.
std::string url(const std::string& path) { return "/local-file" + (path[0] == '/' ? path : "/" + path); }

TEST_F(BridgeFixture, ServesLocalPicturesOnlyWithTheTokenAndOnlyFromTheAllowedFolders) {
  quillon::testing::TempDir temp, resources, outside;
  temp.write("zones_hp_bar.jpg", "JPEG-BYTES");
  temp.write("with space #1.png", "PNG-BYTES");
  resources.write("game-data/heroes/10_Tariq/1_a.png", "ICON");
  outside.write("secret.jpg", "SECRET");
  // Windows grants links to administrators only: that case is left out there.
  std::error_code no_link;
  // Given an error code, the call reports failure instead of throwing, and the symlink case below
  // then falls back to a system path.
  std::filesystem::create_symlink(outside.file("secret.jpg"), temp.file("link.jpg"), no_link);
  // The way from one test folder to a file in the other.
  const std::string to_secret = "/" + std::filesystem::path(outside.str()).filename().string() + "/secret.jpg";
  start();
  bridge->set_file_roots({temp.str(), resources.str()});
  const std::string token = "?token=" + bridge->token();
  const std::string one_off = "?token=" + std::string(bridge->token()[0] == '0' ? "1" : "0") + bridge->token().substr(1);
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    int status;
    const char* body;
  };
  // Here the token travels in the query, since an image element cannot send a header of its own,
  // and the header alone is refused. The 404 cases carry the right token, so it is the path that
  // stops them, and a path outside the roots looks the same as a file that does not exist. The
  // dot-dot cases step from temp to its parent and down into the outside folder, which reaches the
  // secret only if both folders share that parent.
  const Case cases[] = {
      {"picture in temp", url(temp.file("zones_hp_bar.jpg")) + token, {}, 200, "JPEG-BYTES"},
      {"escaped name", url(temp.str()) + "/with%20space%20%231.png" + token + "&t=123", {}, 200,
       "PNG-BYTES"},
      {"token after another value", url(temp.file("zones_hp_bar.jpg")) + "?t=1&" + token.substr(1), {}, 200,
       "JPEG-BYTES"},
      {"icon in resources", url(resources.file("game-data/heroes/10_Tariq/1_a.png")) + token, {}, 200,
       "ICON"},
      {"no token", url(temp.file("zones_hp_bar.jpg")), {}, 403, "token"},
      {"one digit off", url(temp.file("zones_hp_bar.jpg")) + one_off, {}, 403, "token"},
      {"token in the header only", url(temp.file("zones_hp_bar.jpg")), auth(), 403, "token"},
      {"dot-dot out of temp", url(temp.str()) + "/.." + to_secret + token, {}, 404, "not found"},
      {"escaped dot-dot", url(temp.str()) + "/%2E%2E" + to_secret + token, {}, 404, "not found"},
      {"symlink leading out", no_link ? std::string("/local-file/etc/passwd") + token
                                      : url(temp.file("link.jpg")) + token, {}, 404, "not found"},
      {"system file", "/local-file/etc/passwd" + token, {}, 404, "not found"},
      {"missing file", url(temp.file("nothing.jpg")) + token, {}, 404, "not found"},
      {"the folder itself", url(temp.str()) + token, {}, 404, "not found"},
      {"broken escape", url(temp.str()) + "/%zz.jpg" + token, {}, 404, "not found"},
      {"escaped NUL", url(temp.file("zones_hp_bar.jpg")) + "%00.png" + token, {}, 404, "not found"},
  };
  for (const Case& c : cases) {
    auto r = round_trip(port, request_text("GET", c.target, port, c.headers));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_THAT(r->body, HasSubstr(c.body)) << c.name;
    EXPECT_THAT(r->body, ::testing::Not(HasSubstr("SECRET"))) << c.name;
    EXPECT_FALSE(r->has_header("Set-Cookie:")) << c.name;
  }
  auto r = round_trip(port, request_text("GET", url(temp.file("zones_hp_bar.jpg")) + token, port));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r->header("Cache-Control"), "no-store");
  r = round_trip(port, request_text("GET", url(temp.file("zones_hp_bar.jpg")) + token, port,
                                    {{"Origin", "http://evil.example"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = round_trip(port, request_text("POST", url(temp.file("zones_hp_bar.jpg")) + token, port, {}, "{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

// The request carries the right token and names a real file, but with no roots set no path counts
// as allowed, so the answer is 404.
TEST_F(BridgeFixture, ServesNoLocalFileBeforeItsFoldersAreSet) {
  quillon::testing::TempDir temp;
  temp.write("a.jpg", "JPEG");
  start();
  auto r = round_trip(port, request_text("GET", url(temp.file("a.jpg")) + "?token=" + bridge->token(), port));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// Ids count up across the whole bridge, so both streams see the same numbers. The 0 in the opening
// block says that no event had been sent when the stream began.
TEST_F(BridgeFixture, EventsReachEveryOpenStream) {
  start();
  std::string first, second;
  auto a = subscribe(first);
  auto b = subscribe(second);
  bridge->emit("burst-done", true);
  bridge->emit("mode-changed", "Spend");
  ASSERT_TRUE(read_until(*a, first, "mode-changed"));
  ASSERT_TRUE(read_until(*b, second, "mode-changed"));
  for (const std::string* text : {&first, &second}) {
    EXPECT_THAT(*text, HasSubstr("id: 0\n\n"));  // nothing before it connected
    EXPECT_THAT(*text, HasSubstr("id: 1\ndata: {\"event\":\"burst-done\",\"payload\":true}\n\n"));
    EXPECT_THAT(*text, HasSubstr("id: 2\ndata: {\"event\":\"mode-changed\",\"payload\":\"Spend\"}\n\n"));
  }
  // A closed stream is forgotten; the rest still get events.
  a.reset();
  // Twenty events, payloads 0 to 19, go out after the close; seeing the last one shows that the
  // stream that went away does not hold up the other.
  for (int i = 0; i < 20; ++i) bridge->emit("burst-start", i);
  ASSERT_TRUE(read_until(*b, second, "\"payload\":19}"));
}

TEST_F(BridgeFixture, KeepsOnlyRecentEventsAndReplaysThemToLateSubscribers) {
  options.recent_events = 256;
  start();
  for (int i = 1; i <= 1000; ++i) bridge->emit("burst-start", i);

  std::string late;
  auto stream = subscribe(late);
  ASSERT_TRUE(read_until(*stream, late, "\"payload\":1000}"));
  std::vector<int> expected{1000};  // the opening id: where this stream starts
  // With 1000 events and room for 256, the oldest one kept is 1000 - 256 + 1 = 745. The stream
  // shows 257 ids in all: the opening one and the 256 replayed.
  for (int id = 745; id <= 1000; ++id) expected.push_back(id);
  EXPECT_EQ(event_ids(late), expected);

  // A client that reconnects gets only what it missed.
  bridge->emit("burst-done", true);
  std::string again;
  // Last-Event-ID 998 asks for what came after it. The opening id is the newest, 1001, and then
  // come 999, 1000 and 1001, all still among the 256 kept (746 to 1001).
  auto resumed = subscribe(again, {{"Last-Event-ID", "998"}});
  ASSERT_TRUE(read_until(*resumed, again, "burst-done"));
  EXPECT_EQ(event_ids(again), (std::vector<int>{1001, 999, 1000, 1001}));
}

// Slow clients sit in the server's loop, streams take no worker: neither
// delays a command.
TEST_F(BridgeFixture, ACommandAnswersWithinASecondWhileSlowClientsAndStreamsAreOpen) {
  start();
  std::vector<std::unique_ptr<LoopbackConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<LoopbackConnection>(port));
    // Only the request line is sent, with no blank line to end the head, so the server has to keep
    // waiting for the rest.
    ASSERT_TRUE(slow.back()->send("POST /invoke/get_game_state HTTP/1.1\r\n"));
  }
  std::vector<std::unique_ptr<LoopbackConnection>> streams;
  for (int i = 0; i < 20; ++i) {
    std::string received;
    streams.push_back(subscribe(received));
    ASSERT_THAT(received, HasSubstr("200 OK")) << i;
  }
  for (auto& c : slow) ASSERT_TRUE(c->send("X-Slow: 1\r\n"));

  for (int round = 0; round < 3; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    auto r = call("get_game_state", "{}");
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(took, 1s) << "round " << round;
  }
  std::string rest;
  for (auto& stream : streams) {
    auto read = LoopbackConnection::Read::Data;
    while (read == LoopbackConnection::Read::Data) read = stream->receive(rest, 10ms);
    // Timeout means open but silent; a stream the server had closed would end the loop with
    // another value.
    EXPECT_EQ(read, LoopbackConnection::Read::Timeout) << "streams stay open";
  }
}

// The contract for commands that finish on another thread: the bridge answers
// when the reply comes, and waiting holds none of its workers.
TEST_F(BridgeFixture, AnswersWhenAReplyArrivesFromAnotherThread) {
  // With a single worker, a waiting command that held on to it would keep quick from being
  // answered.
  options.server.workers = 1;
  std::mutex m;
  std::vector<HttpBridge::Reply> pending;
  invoke = [&](const std::string& c, const Json& a, HttpBridge::Reply reply) {
    if (c == "slow") {
      std::lock_guard<std::mutex> l(m);
      pending.push_back(std::move(reply));
      return;
    }
    reply(CommandResult{true, Json{{"echo", a}}, ""});
  };
  start();
  std::optional<quillon::testing::RawResponse> slow_answer;
  std::thread slow_client([&] { slow_answer = call("slow", "{}"); });
  auto pending_count = [&] {
    std::lock_guard<std::mutex> l(m);
    return pending.size();
  };
  // Polls for up to 5 s (500 times 10 ms) until the slow request has reached invoke and left its
  // reply in pending.
  for (int i = 0; i < 500 && pending_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pending_count(), 1u);

  auto r = call("quick", R"({"n": 1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"echo":{"n":1}})");

  std::thread worker([&] {
    std::lock_guard<std::mutex> l(m);
    pending[0](CommandResult{false, nullptr, "Not authenticated"});
    pending[0](CommandResult{true, 1, ""});  // a second reply is ignored
  });
  worker.join();
  slow_client.join();
  ASSERT_TRUE(slow_answer);
  EXPECT_EQ(slow_answer->status, 400);
  EXPECT_EQ(slow_answer->body, R"({"error":"Not authenticated"})");
}

// A failed bind leaves port() at 0 and does not disturb the bridge that holds the port, which
// still answers.
TEST_F(BridgeFixture, ASecondBridgeCannotTakeThePort) {
  start();
  HttpBridge other([](const std::string&, const Json&, HttpBridge::Reply) {}, random_token());
  auto bound = other.bind(port);
  EXPECT_EQ(quillon::testing::failure_text(bound), std::optional<std::string>("address in use"));
  if (!bound) {
    EXPECT_EQ(bound.kind(), ErrorKind::Exists);
  }
  EXPECT_EQ(other.port(), 0);
  auto r = call("get_game_state", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace quillon
