/*
 * Runs http_send and http_stream against a local socket peer that writes its HTTP answers by hand,
 * so each test picks exactly what comes over the wire. The path in the URL selects the answer: a
 * normal reply, a redirect, a refusal, an endless body or silence. The peer also keeps the last
 * request text, from which the tests check the headers sent. Results are judged by error kind,
 * code and message, and the waiting cases also by elapsed time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "raw_peer.h"
#include "support/failure_text.h"

namespace quillon {
namespace {

using quillon::testing::failure_message;
using quillon::testing::RawPeer;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The length is taken from the body, so "hello" is announced as 5. Text in extra lands between two
// header lines and must therefore end each of its own lines with \r\n.
std::string answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

// Answers by the request line's path.
struct Peer {
  // Declared before raw because raw's callback writes to it: members are destroyed in reverse
  // order, so the string outlives the peer. Each request overwrites the previous one.
  std::string last_request;
  RawPeer raw{[this](const std::string& request, RawPeer& peer, SOCKET client) {
    last_request = request;
    // Takes what lies between the first two spaces. In "GET /hello HTTP/1.1" these are at 3 and
    // 10, so 6 characters from position 4 give "/hello".
    const std::string path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) -
                                                                       request.find(' ') - 1);
    if (path == "/hello") RawPeer::send_all(client, answer("200 OK", "hello"));
    if (path == "/redirect") RawPeer::send_all(client, answer("301 Moved", "", "Location: /hello\r\n"));
    if (path == "/teapot") RawPeer::send_all(client, answer("418 I'm a teapot", "short and stout"));
    if (path == "/echo") {
      // Adding 4 skips the blank line's \r\n\r\n, leaving just the request body.
      RawPeer::send_all(client, answer("201 Created", request.substr(request.find("\r\n\r\n") + 4)));
    }
    if (path == "/announced") RawPeer::send_all(client, answer("200 OK", std::string(1025, 'x')));
    if (path == "/endless") {
      RawPeer::send_all(client, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Chunk sizes are hexadecimal: 10000 announces 65536 bytes. No Content-Length is sent, so
      // the client can find the excess only by counting. The loop ends after 64 chunks (4 MiB) or
      // at the first failed send.
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
      for (int i = 0; i < 64 && RawPeer::send_all(client, chunk); ++i) {
      }
    }
    if (path == "/silent") peer.hang();
    if (path == "/trickle") {
      // Promises 100000 bytes but delivers three, so the headers succeed and the stall comes in
      // the middle of the body.
      RawPeer::send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc");
      peer.hang();
    }
  }};
  std::string url(const std::string& path) const { return raw.url() + path; }
};

Result<HttpResponse> get(const std::string& url, const HttpTimeouts& t = {}, std::stop_token stop = {}) {
  return http_send(HttpRequest{"GET", url, {}, std::nullopt}, t, stop);
}

TEST(WinHttpTransport, AnswersRedirectsAndRefusalsAsOnLinux) {
  Peer peer;
  auto hello = get(peer.url("/hello"));
  ASSERT_TRUE(hello.ok()) << failure_message(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello");
  EXPECT_THAT(peer.last_request, HasSubstr("User-Agent: Quillon"));

  auto redirect = get(peer.url("/redirect"));
  ASSERT_TRUE(redirect.ok()) << failure_message(redirect);
  // A 301 is handed back as a success; following it to /hello would have given 200.
  EXPECT_EQ(redirect->status, 301);

  auto teapot = get(peer.url("/teapot"));
  ASSERT_FALSE(teapot.ok());
  EXPECT_EQ(teapot.kind(), ErrorKind::Refused);
  EXPECT_EQ(teapot.error().code, 418);
  EXPECT_THAT(teapot.message(), HasSubstr("418"));

  // With no HTTP answer there is no status to report, hence kind Failed and code 0, unlike the 418
  // above.
  auto nobody = get("http://127.0.0.1:1/");
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.kind(), ErrorKind::Failed);
  EXPECT_EQ(nobody.error().code, 0);
  EXPECT_FALSE(get("file:///C:/windows/win.ini").ok());
}

TEST(WinHttpTransport, BodiesGoAsJsonWithTheirHeaders) {
  Peer peer;
  HttpRequest request{"POST", peer.url("/echo"), {{"X-Ticket", "t1"}}, std::string(R"({"a":1})")};
  auto r = http_send(request);
  ASSERT_TRUE(r.ok()) << failure_message(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_THAT(peer.last_request, HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_THAT(peer.last_request, HasSubstr("X-Ticket: t1\r\n"));
}

TEST(WinHttpTransport, OversizedAnswersAreCutOff) {
  Peer peer;
  HttpTimeouts t;
  t.max_body_bytes = 1024;
  EXPECT_EQ(failure_message(get(peer.url("/announced"), t)), "answer longer than 1024 bytes");
  EXPECT_EQ(failure_message(get(peer.url("/endless"), t)), "answer longer than 1024 bytes");
  // The limit is inclusive: the 1025-byte body that failed at 1024 passes at exactly 1025.
  t.max_body_bytes = 1025;
  auto fits = get(peer.url("/announced"), t);
  ASSERT_TRUE(fits.ok()) << failure_message(fits);
  EXPECT_EQ(fits->body.size(), 1025u);
}

TEST(WinHttpTransport, SilentPeersTimeOutAndStopRequestsEndTheWait) {
  Peer peer;
  HttpTimeouts quick;
  quick.request_ms = 200;
  const auto start = Clock::now();
  auto silent = get(peer.url("/silent"), quick);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.kind(), ErrorKind::NoAnswer) << silent.message();
  // Five seconds is wide slack over the 200 ms limit, enough for a slow machine yet still catching
  // a limit that is ignored.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto stop_start = Clock::now();
  auto stopped = get(peer.url("/silent"), {}, stop.get_token());
  // Joined before any check, since destroying a std::thread that is still joinable ends the
  // program.
  stopper.join();
  EXPECT_EQ(failure_message(stopped), "stopped");
  EXPECT_LT(Clock::now() - stop_start, std::chrono::seconds(5)) << "the request ran on to its own time-out";

  std::stop_source already;
  already.request_stop();
  // /hello would answer at once, so "stopped" shows that a stop requested before the call still
  // wins.
  EXPECT_EQ(failure_message(http_stream(peer.url("/hello"), {}, {}, already.get_token())), "stopped");
}

TEST(WinHttpTransport, StreamsDeliverTheLengthAndEveryPiece) {
  Peer peer;
  std::optional<std::uint64_t> length;
  std::string body;
  HttpStreamHandlers collect{[&](std::optional<std::uint64_t> n) { length = n; },
                             [&](std::string_view piece) {
                               body += piece;
                               return true;
                             }};
  auto ok = http_stream(peer.url("/hello"), collect);
  ASSERT_TRUE(ok.ok()) << failure_message(ok);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(body, "hello");

  auto teapot = http_stream(peer.url("/teapot"), collect);
  ASSERT_FALSE(teapot.ok());
  EXPECT_EQ(teapot.kind(), ErrorKind::Refused);
  // The same collector is reused without clearing, so the teapot's text would show up here as an
  // addition to "hello".
  EXPECT_EQ(body, "hello") << "a refusal's body reached the handler";

  // The length handler may be null, and a piece handler that returns false turns the transfer into
  // a failure.
  HttpStreamHandlers refuse{nullptr, [](std::string_view) { return false; }};
  EXPECT_FALSE(http_stream(peer.url("/hello"), refuse).ok());

  HttpTimeouts slow;
  // The three bytes of /trickle stay far below 1000 in the one-second window, so the stall is
  // reported as NoAnswer.
  slow.low_speed_bytes = 1000;
  slow.low_speed_seconds = 1;
  auto trickle = http_stream(peer.url("/trickle"), {}, slow);
  ASSERT_FALSE(trickle.ok());
  EXPECT_EQ(trickle.kind(), ErrorKind::NoAnswer) << trickle.message();
}

}  // namespace
}  // namespace quillon
