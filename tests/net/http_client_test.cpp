/*
 * Runs http_send and http_stream against a real server on loopback and checks how each way an
 * exchange can end is reported. The fixture installs its routes and starts the peer before each
 * test, and tests that need a silent peer add a route that blocks until release(). A status below
 * 400 is a success, even a redirect; the rest are errors with a kind, a code and a text. The last
 * test counts the bytes the sender got rid of, to show that the body cap stops the transfer and
 * does not merely reject the finished answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "loopback.h"
#include "net/http_client.h"
#include "support/failure_text.h"

namespace quillon {
namespace {

using quillon::testing::failure_message;
using quillon::testing::LoopbackServer;
using ::testing::HasSubstr;

// Escaping works byte by byte, so the two UTF-8 bytes C3 A9 become two escapes. A space becomes
// %20, not a plus sign, and a percent sign is itself escaped, so text that is already escaped
// would be escaped twice. Dots stay as they are.
TEST(UrlEscape, EveryReservedCharacterIsEncoded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tariq", "Tariq"},
      {"../x?y=z#", "..%2Fx%3Fy%3Dz%23"},
      {"a b&c=d", "a%20b%26c%3Dd"},
      {"100%", "100%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(url_escape(c.in), c.out) << c.in;
}

struct HttpClient : ::testing::Test {
  LoopbackServer peer;
  std::string last_content_type;
  HttpClient() {
    // The target exists and answers 200, so a client that followed the redirect would return that
    // status instead of 301.
    peer.server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/elsewhere");
    });
    peer.server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
    peer.server.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    // The provider never calls done(), so the answer ends only when the client closes the
    // connection and the write fails.
    peer.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        static const std::string block(1 << 20, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    peer.server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      last_content_type = req.get_header_value("Content-Type");
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    peer.start();
  }
  // The nullopt body marks a request without one, and the time-outs are the defaults.
  Result<HttpResponse> get(const std::string& path) { return http_send(HttpRequest{"GET", peer.url() + path, {}, std::nullopt}); }
};

TEST_F(HttpClient, RedirectsAreAnsweredNotFollowed) {
  auto r = get("/redirect");
  ASSERT_TRUE(r.ok()) << failure_message(r);
  EXPECT_EQ(r->status, 301);
}

TEST_F(HttpClient, StatusesFrom400AreErrorsNamingTheStatus) {
  auto r = get("/teapot");
  EXPECT_FALSE(r.ok());
  EXPECT_THAT(failure_message(r), HasSubstr("418"));
  // Nothing is expected to listen on port 1, so the connection fails and there is no status to
  // name; the text only has to be non-empty.
  auto refused = http_send(HttpRequest{"GET", "http://127.0.0.1:1/", {}, std::nullopt});
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(failure_message(refused).empty());
  // A file URL has to fail instead of returning the contents of a local file.
  auto scheme = http_send(HttpRequest{"GET", "file:///etc/passwd", {}, std::nullopt});
  EXPECT_FALSE(scheme.ok());
}

TEST_F(HttpClient, FailuresSayWhatKindTheyAre) {
  peer.server.Get("/hang", [this](const httplib::Request&, httplib::Response&) { peer.hang(); });
  auto teapot = get("/teapot");
  ASSERT_FALSE(teapot.ok());
  EXPECT_EQ(teapot.kind(), ErrorKind::Refused);
  // For Refused the code is the HTTP status. It is 0 below, where no HTTP answer came at all.
  EXPECT_EQ(teapot.error().code, 418);
  auto nobody = http_send(HttpRequest{"GET", "http://127.0.0.1:1/", {}, std::nullopt});
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.kind(), ErrorKind::Failed);
  EXPECT_EQ(nobody.error().code, 0);
  HttpTimeouts quick;
  quick.request_ms = 200;
  auto silent = http_send(HttpRequest{"GET", peer.url() + "/hang", {}, std::nullopt}, quick);
  peer.release();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.kind(), ErrorKind::NoAnswer) << silent.message();

  // Empty handlers are enough for a stream: errors get the same kind and code as with http_send,
  // and a good answer is still a success.
  HttpStreamHandlers ignore;
  auto streamed_teapot = http_stream(peer.url() + "/teapot", ignore);
  ASSERT_FALSE(streamed_teapot.ok());
  EXPECT_EQ(streamed_teapot.kind(), ErrorKind::Refused);
  EXPECT_EQ(streamed_teapot.error().code, 418);
  EXPECT_TRUE(http_stream(peer.url() + "/elsewhere", ignore).ok());
}

TEST_F(HttpClient, AStopRequestEndsAnExchangeWithASilentPeer) {
  peer.server.Get("/hang", [this](const httplib::Request&, httplib::Response&) { peer.hang(); });
  std::stop_source stop;
  // The stop comes about 100 ms into the exchange, while the peer is silent, so it has to
  // interrupt a wait that is already under way. The 5 s limit below leaves room for a slow
  // machine.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = http_send(HttpRequest{"GET", peer.url() + "/hang", {}, std::nullopt}, {}, stop.get_token());
  const auto waited = std::chrono::steady_clock::now() - start;
  // A std::thread that is still joinable when destroyed ends the program.
  stopper.join();
  peer.release();
  EXPECT_EQ(failure_message(r), "stopped");
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the request ran on to its own time-out";

  std::stop_source already;
  // This route answers at once, so "stopped" can only come from looking at the token, not from a
  // wait being cut short.
  already.request_stop();
  EXPECT_EQ(failure_message(http_stream(peer.url() + "/elsewhere", {}, {}, already.get_token())), "stopped");
}

TEST_F(HttpClient, BodiesGoAsJsonAndComeBackWhole) {
  // No header is passed, so the content type the peer sees was added by the client.
  auto r = http_send(HttpRequest{"POST", peer.url() + "/echo", {}, std::string(R"({"a":1})")});
  ASSERT_TRUE(r.ok()) << failure_message(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_EQ(last_content_type, "application/json");
}

TEST_F(HttpClient, EndlessAnswerIsCutOff) {
  // No cap is passed here, so the default applies, and the check leaves its number open.
  auto r = get("/endless");
  EXPECT_FALSE(r.ok());
  EXPECT_THAT(failure_message(r), HasSubstr("longer than"));
}

TEST(HttpBodyCap, ReceivingStopsSoonAfterTheCapIsPassed) {
  LoopbackServer peer;
  std::atomic<std::uint64_t> sent{0};
  // 256 MiB, sent as 4096 blocks of 64 KiB. The limit is finite so that a client without a cap
  // would fail the test instead of running forever.
  const std::uint64_t offered = 256ull << 20;
  peer.server.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, ' ');
      if (sent >= offered) {
        sink.done();
        return true;
      }
      // Bytes count only once the write has succeeded. Returning false ends the answer when the
      // client has gone.
      if (!sink.write(block.data(), block.size())) return false;
      sent += block.size();
      return true;
    });
  });
  peer.start();
  HttpTimeouts t;
  t.max_body_bytes = 1u << 20;
  auto r = http_send(HttpRequest{"GET", peer.url() + "/huge", {}, std::nullopt}, t);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(failure_message(r), "answer longer than 1048576 bytes");
  // Stopping also joins the server's thread, so the count is final when it is read.
  peer.stop();  // the sender has noticed the closed connection by now
  // What the loopback socket buffers hold on top of the cap, not the whole answer.
  EXPECT_LT(sent.load(), 64ull << 20) << sent.load();

  // set_content announces the length up front, unlike the chunked answer above. The body is one
  // byte over the cap: 1048577 against 1048576.
  LoopbackServer again;
  again.server.Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string((1u << 20) + 1, ' '), "application/json");
  });
  again.start();
  r = http_send(HttpRequest{"GET", again.url() + "/announced", {}, std::nullopt}, t);
  EXPECT_EQ(failure_message(r), "answer longer than 1048576 bytes");
  // With the cap raised to 1048577 the same body passes, so a body of exactly the cap's size is
  // allowed.
  t.max_body_bytes += 1;
  r = http_send(HttpRequest{"GET", again.url() + "/announced", {}, std::nullopt}, t);
  ASSERT_TRUE(r.ok()) << failure_message(r);
  EXPECT_EQ(r->body.size(), (1u << 20) + 1);
}

}  // namespace
}  // namespace quillon
