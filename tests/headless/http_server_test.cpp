/*
 * Runs a real HTTP server on a loopback port and talks to it through raw client connections. The
 * fixture runs the server loop on its own thread and passes requests to a handler that each test
 * may replace; the handler answers through a responder at once, later from another thread, or by
 * opening a stream. Options and handler have to be set before start(), and the loop thread has to
 * be joined before the server is destroyed. The tests cover answer order, deadlines, size limits,
 * slow stream readers and shutdown, and a last one covers listening on a port.
 */
#include "platform/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/loopback_connection.h"
#include "raw_http.h"
#include "support/failure_text.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using quillon::testing::round_trip;
using quillon::testing::read_response;
using quillon::testing::request_text;
using Read = LoopbackConnection::Read;

// A server on a free port, run on its own thread; the handler is the test's.
struct ServerFixture : ::testing::Test {
  // Passed to the server in start(), so a test changes these before calling it.
  HttpServerOptions options;
  HttpServer::Handler handler = [](const HttpServerRequest& r, std::shared_ptr<HttpResponder> out) {
    // The echo keeps the space before an empty body, which is why the expected texts for GET end
    // in a blank.
    out->respond(HttpServerResponse{200, {{"Content-Type", "text/plain"}}, r.method + " " + r.target + " " + r.body});
  };
  std::unique_ptr<HttpServer> server;
  std::thread loop;
  int port = 0;

  void start() {
    // The wrapper looks up the handler member on each request, so a test can assign its own
    // without building the server itself. Assigning it once requests are running would race with
    // the server's threads.
    server = make_http_server([this](const HttpServerRequest& r, std::shared_ptr<HttpResponder> out) { handler(r, out); },
                              options);
    // Port 0 lets the system choose a free port, which port() then reports. Listening before the
    // thread starts means clients can connect as soon as start() returns.
    ASSERT_TRUE(server->listen(0).ok());
    port = server->port();
    loop = std::thread([this] { server->run(); });
  }
  ~ServerFixture() override {
    // Stopping comes first because the join waits for run() to return. Tests that shut down
    // themselves leave a null server or a thread that is no longer joinable, hence both checks.
    if (server) server->stop();
    if (loop.joinable()) loop.join();
  }
  std::string get(const std::string& target, const std::string& body = "") {
    return request_text(body.empty() ? "GET" : "POST", target, port, {}, body);
  }
};

TEST_F(ServerFixture, AnswersInOrderOnOneKeptAliveConnection) {
  start();
  LoopbackConnection conn(port);
  ASSERT_TRUE(conn.connected());
  // Shared by the reads on this connection: one receive may bring several answers, and the surplus
  // must stay here for the next call.
  std::string buffer;
  ASSERT_TRUE(conn.send(get("/one")));
  auto r = read_response(conn, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "GET /one ");
  EXPECT_EQ(r->header("Connection"), "keep-alive");

  // Pipelined: three requests in one write, three answers in order, HEAD without its body.
  ASSERT_TRUE(conn.send(get("/two", "abc") + request_text("HEAD", "/three", port) + get("/four?q=1")));
  r = read_response(conn, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /two abc");
  // The length 12 belongs to "HEAD /three ", which is not sent. Without the head_only flag the
  // reader would take the first 12 bytes of the next answer as this body.
  r = read_response(conn, buffer, 5s, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Content-Length"), "12");
  EXPECT_EQ(r->body, "");
  r = read_response(conn, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "GET /four?q=1 ");

  ASSERT_TRUE(conn.send(request_text("GET", "/last", port, {{"Connection", "close"}})));
  r = read_response(conn, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(conn.wait_closed(buffer, 3s));
}

TEST_F(ServerFixture, DecodesChunkedBodiesAndAnswersExpectContinue) {
  start();
  auto r = round_trip(port, "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /c abcde");

  LoopbackConnection conn(port);
  ASSERT_TRUE(conn.send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  std::string buffer;
  // Read by hand because the interim answer has no Content-Length, and read_response would then
  // wait for the connection to close.
  while (buffer.find("\r\n\r\n") == std::string::npos && conn.receive(buffer, 3s) == Read::Data) {
  }
  EXPECT_EQ(buffer, "HTTP/1.1 100 Continue\r\n\r\n");
  // The interim answer has to go, or read_response would take it for the final one.
  buffer.clear();
  ASSERT_TRUE(conn.send("hi"));
  r = read_response(conn, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /e hi");
}

// The waiting request holds no worker: with a single worker, other requests
// are answered while it is parked, and the late answer still arrives.
TEST_F(ServerFixture, CompletesARequestLaterFromAnotherThread) {
  // With one worker, a parked request that kept it busy would leave the /now requests below
  // unanswered.
  options.workers = 1;
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<HttpResponder> parked;
  handler = [&](const HttpServerRequest& r, std::shared_ptr<HttpResponder> out) {
    if (r.path == "/later") {
      std::lock_guard<std::mutex> l(m);
      // Keeping the pointer is what defers the answer: a responder released unanswered produces a
      // 500, as the next test shows.
      parked = std::move(out);
      cv.notify_all();
      return;
    }
    out->respond(HttpServerResponse{200, {}, "now"});
  };
  start();
  LoopbackConnection waiting(port);
  ASSERT_TRUE(waiting.send(get("/later")));
  {
    std::unique_lock<std::mutex> l(m);
    // Proves the handler has parked the request before the others are sent. Taking the mutex also
    // makes the later unlocked use of parked sound, since the /now handler does not touch it.
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return parked != nullptr; }));
  }
  for (int i = 0; i < 3; ++i) {
    auto r = round_trip(port, get("/now"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "now");
  }
  std::thread replier([&] { parked->respond(HttpServerResponse{200, {}, "later"}); });
  replier.join();
  std::string buffer;
  auto r = read_response(waiting, buffer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "later");
}

TEST_F(ServerFixture, OnlyTheFirstCompletionCountsAndAForgottenOneAnswers500) {
  handler = [](const HttpServerRequest& r, std::shared_ptr<HttpResponder> out) {
    // Returning drops the last reference to the responder without an answer, and the server then
    // replies 500 so the client is not left waiting.
    if (r.path == "/forget") return;
    out->respond(HttpServerResponse{200, {}, "first " + r.path});
    out->respond(HttpServerResponse{500, {}, "second"});
    // Opening a stream after the answer still returns an object that can be called; its write
    // reports false.
    EXPECT_FALSE(out->open_stream(HttpServerResponse{})->write("late"));
  };
  start();
  LoopbackConnection conn(port);
  std::string buffer;
  // Both requests share one connection, so a stray "second" answer to /a would be read as the
  // answer to /b and fail the comparison.
  for (const char* path : {"/a", "/b"}) {
    ASSERT_TRUE(conn.send(get(path)));
    auto r = read_response(conn, buffer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::string("first ") + path);
  }
  auto r = round_trip(port, get("/forget"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
}

TEST_F(ServerFixture, AnsweringAfterTheClientLeftOrTheServerStoppedIsHarmless) {
  std::mutex m;
  std::vector<std::shared_ptr<HttpResponder>> parked;
  handler = [&](const HttpServerRequest&, std::shared_ptr<HttpResponder> out) {
    std::lock_guard<std::mutex> l(m);
    parked.push_back(std::move(out));
  };
  start();
  auto parked_count = [&] {
    std::lock_guard<std::mutex> l(m);
    return parked.size();
  };
  for (std::size_t i = 0; i < 2; ++i) {
    LoopbackConnection conn(port);
    ASSERT_TRUE(conn.send(get("/x")));
    // Waits up to 5 seconds (500 times 10 ms) for this request to be parked, as the connection
    // closes at the end of the iteration.
    for (int t = 0; t < 500 && parked_count() <= i; ++t) std::this_thread::sleep_for(10ms);
  }  // both clients gone
  ASSERT_EQ(parked_count(), 2u);
  parked[0]->respond(HttpServerResponse{200, {}, "nobody listens"});
  auto stream = parked[1]->open_stream(HttpServerResponse{});
  // The result is not checked, because the server may or may not have noticed yet that the client
  // left.
  stream->write("nobody reads");

  // The order matters: stop() makes run() return, the join waits for that, and only then may the
  // server be destroyed.
  server->stop();
  loop.join();
  server.reset();
  // The server is gone; its responders and streams outlive it without harm.
  EXPECT_FALSE(stream->write("after the end"));
  EXPECT_FALSE(stream->is_open());
  // Releases the responders after the server is gone, so their destruction is covered too.
  parked.clear();
}

TEST_F(ServerFixture, HeadAndBodyDeadlinesCloseSlowConnections) {
  // Short enough to keep the test quick, and far below the 5-second limit of the loop below, so a
  // missing deadline shows up as a connection that never closes.
  options.head_timeout = 300ms;
  options.body_timeout = 300ms;
  options.idle_timeout = 300ms;
  start();
  struct Case {
    const char* name;
    std::string first;
    bool trickle;  // keeps sending a header line every 100 ms
    int status;    // 0: closed without an answer
  };
  const Case cases[] = {
      {"says nothing", "", false, 408},
      {"stops inside the head", "GET / HTTP/1.1\r\nHost: h\r\n", false, 408},
      {"trickles header lines", "GET / HTTP/1.1\r\n", true, 408},
      {"stops inside the body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", false, 408},
  };
  for (const Case& c : cases) {
    LoopbackConnection conn(port);
    ASSERT_TRUE(conn.send(c.first));
    std::string buffer;
    const auto begin = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - begin < 5s) {
      // The result is ignored since the server may have closed already. Lines arrive about every
      // 100 ms, so a 300 ms timeout restarted by each read would not fire; the deadline has to
      // cover the head as a whole.
      if (c.trickle) conn.send("X-Slow: 1\r\n");
      closed = conn.receive(buffer, 100ms) == Read::Closed;
    }
    EXPECT_TRUE(closed) << c.name;
    EXPECT_THAT(buffer, HasSubstr("HTTP/1.1 408 ")) << c.name;
  }
  // A kept-alive connection that goes quiet after an answer is closed without one.
  LoopbackConnection conn(port);
  std::string buffer;
  ASSERT_TRUE(conn.send(get("/")));
  ASSERT_TRUE(read_response(conn, buffer));
  EXPECT_TRUE(conn.wait_closed(buffer, 5s));
  // The empty buffer shows that no 408 was sent, unlike for a fresh connection that says nothing.
  EXPECT_EQ(buffer, "");
}

TEST_F(ServerFixture, OversizedRequestsAreRefusedWithTheirStatus) {
  start();
  const std::string mib(1024 * 1024, 'x');
  std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is 0x10000 = 65536 bytes. Sixteen make exactly 1 MiB, so the seventeenth passes the
  // limit and the rest arrive while the request is already being refused.
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"sized body over 1 MiB, announced", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n", 413},
      {"sized body over 1 MiB, sent", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n" + mib + "x", 413},
      {"chunked body over 1 MiB", chunked + "0\r\n\r\n", 413},
      {"head over 16 KiB", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(16 * 1024, 'z') + "\r\n\r\n", 431},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    auto r = round_trip(port, c.text);
    // round_trip gives no result if sending fails, so the server has to let the client finish
    // writing and still deliver the refusal.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    // The rest of a refused request may still be on its way and could be misread as a new one, so
    // the connection is not reused.
    EXPECT_EQ(r->header("Connection"), "close") << c.name;
  }
  auto r = round_trip(port, get("/", mib));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << "a body of exactly 1 MiB is fine";
}

TEST_F(ServerFixture, StreamsTakeNoWorkerAndAReaderThatFallsBehindIsDropped) {
  options.workers = 1;
  // Small, so a reader that stops is dropped soon after the socket buffers are full.
  options.max_stream_backlog = 64 * 1024;
  std::mutex m;
  // By client: handlers need not run in the order the clients connected.
  std::map<std::string, std::shared_ptr<HttpStream>> streams;
  handler = [&](const HttpServerRequest& r, std::shared_ptr<HttpResponder> out) {
    if (r.path != "/stream") return out->respond(HttpServerResponse{200, {}, "plain"});
    auto s = out->open_stream(HttpServerResponse{200, {{"Content-Type", "text/event-stream"}}, ""});
    s->write("hello\n");
    std::lock_guard<std::mutex> l(m);
    // The query carries the client number, so streams["0"] belongs to clients[0] whatever order
    // the handlers ran in.
    streams[r.query] = std::move(s);
  };
  start();
  std::vector<std::unique_ptr<LoopbackConnection>> clients;
  std::vector<std::string> received(8);
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<LoopbackConnection>(port));
    ASSERT_TRUE(clients.back()->send(get("/stream?" + std::to_string(i))));
  }
  for (int i = 0; i < 8; ++i) {
    // The head and the first text may come in separate reads, so receiving goes on until the text
    // is there.
    while (received[i].find("hello\n") == std::string::npos) {
      ASSERT_EQ(clients[i]->receive(received[i], 5s), Read::Data) << i;
    }
    EXPECT_THAT(received[i], HasSubstr("HTTP/1.1 200 OK\r\n"));
  }
  // Eight streams are open at this point, yet the single worker is free to answer.
  auto r = round_trip(port, get("/plain"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "plain");

  // Client 0 never reads again; the others keep up.
  std::shared_ptr<HttpStream> stuck;
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(streams.size(), 8u);
    // A copy of the pointer lets the long write loop run without holding the mutex.
    stuck = streams["0"];
  }
  const std::string piece(16 * 1024, 'e');
  // At most 2000 times 16 KiB, about 31 MiB, meant to outgrow the socket buffers and the 64 KiB
  // backlog. The loop ends as soon as the stream is dropped.
  for (int i = 0; i < 2000 && stuck->is_open(); ++i) {
    stuck->write(piece);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(stuck->is_open());
  EXPECT_FALSE(stuck->write("more"));

  std::lock_guard<std::mutex> l(m);
  streams["1"]->write("bye\n");
  // Closing right after a write must not lose the text: the client has to see "bye" before the
  // connection ends.
  streams["1"]->close();
  EXPECT_TRUE(clients[1]->wait_closed(received[1], 5s));
  EXPECT_THAT(received[1], HasSubstr("hello\nbye\n"));
  // Neither dropping client 0 nor closing client 1 affects another stream.
  EXPECT_TRUE(streams["2"]->is_open());
}

TEST_F(ServerFixture, StopEndsStreamsAndRun) {
  std::shared_ptr<HttpStream> stream;
  std::atomic<bool> opened{false};
  handler = [&](const HttpServerRequest&, std::shared_ptr<HttpResponder> out) {
    stream = out->open_stream(HttpServerResponse{});
    // Set after the pointer is stored, so a test thread that sees true may read stream without a
    // lock.
    opened = true;
  };
  start();
  LoopbackConnection conn(port);
  ASSERT_TRUE(conn.send(get("/s")));
  for (int i = 0; i < 500 && !opened; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(opened);
  server->stop();
  // Returns only if run() ends even though a stream is still open.
  loop.join();
  std::string buffer;
  EXPECT_TRUE(conn.wait_closed(buffer, 3s));
  EXPECT_FALSE(stream->is_open());
}

TEST(HttpServerListen, APortHasOneOwner) {
  auto first = make_http_server([](const HttpServerRequest&, std::shared_ptr<HttpResponder>) {});
  ASSERT_TRUE(first->listen(0).ok());
  auto second = make_http_server([](const HttpServerRequest&, std::shared_ptr<HttpResponder>) {});
  // The first server already owns the port through listen() alone; run() is not needed for that.
  auto taken = second->listen(first->port());
  EXPECT_EQ(quillon::testing::failure_text(taken), std::optional<std::string>("address in use"));
  // The error kind is read only when listening failed, as a success carries none.
  if (!taken) {
    EXPECT_EQ(taken.kind(), ErrorKind::Exists);
  }
  // 70000 is above 65535, the highest port number. The empty handler does no harm since this
  // server never runs.
  EXPECT_EQ(quillon::testing::failure_text(make_http_server({})->listen(70000)),
            std::optional<std::string>("invalid port"));
}

}  // namespace
}  // namespace quillon
