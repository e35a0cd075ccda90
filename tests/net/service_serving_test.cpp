// The service's HTTP server under slow, numerous and oversized clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "config_service.h"
#include "service_server.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A bare connection, for requests an HTTP client would never send.
class RawConnection {
 public:
  explicit RawConnection(int port, time_t connect_timeout_s = 5, time_t io_timeout_s = 5) {
    httplib::Error error = httplib::Error::Success;
    fd_ = httplib::detail::create_client_socket("127.0.0.1", "127.0.0.1", port, 0, true, nullptr, connect_timeout_s,
                                                0, io_timeout_s, 0, io_timeout_s, 0, "", error);
  }
  ~RawConnection() {
    if (connected()) httplib::detail::close_socket(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ != INVALID_SOCKET; }

  bool send(const std::string& data) {
    for (std::size_t off = 0; off < data.size();) {
      auto n = httplib::detail::send_socket(fd_, data.data() + off, data.size() - off, 0);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything the server sends until it closes, or until a read waits out the time-out.
  std::string receive(bool* closed = nullptr) {
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = httplib::detail::read_socket(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // 0 is an orderly close; a reset counts as closed too, a time-out does not.
      if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
      return out;
    }
  }
  // The first bytes of the answer, without waiting for the connection to end.
  std::string receive_some() {
    char buf[4096];
    auto n = httplib::detail::read_socket(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  socket_t fd_ = INVALID_SOCKET;
};

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

struct ServiceServing : ::testing::Test {
  quillon::testing::TempDir dir;
  std::unique_ptr<service::ConfigService> service;
  std::unique_ptr<service::ServiceServer> server;
  std::string ticket;
  int port = 0;
  std::thread thread;

  ServiceServing() {
    // A refused upload is answered by a reset; that must fail the send, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    service = std::make_unique<service::ConfigService>(dir.file("service.db"), dir.file("releases"));
    ticket = service->add_user("Ada", false);
  }
  ~ServiceServing() override { stop(); }

  void bind(service::ServiceLimits limits = {}) {
    server = std::make_unique<service::ServiceServer>(limits);
    service->mount(*server);
    auto bound = server->bind("127.0.0.1", 0);
    ASSERT_GT(bound.port, 0) << bound.error;
    port = bound.port;
  }
  void serve() {
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
  }
  void start(service::ServiceLimits limits = {}) {
    bind(limits);
    serve();
  }
  void stop() {
    if (thread.joinable()) {
      server->stop();
      thread.join();
    }
  }

  std::string post_head(bool with_ticket) const {
    return std::string("POST /v1/configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n") +
           (with_ticket ? "X-Ticket: " + ticket + "\r\n" : "") + "Transfer-Encoding: chunked\r\n\r\n";
  }
  httplib::Client client(time_t timeout_s = 5) const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(timeout_s);
    c.set_read_timeout(timeout_s);
    return c;
  }
};

TEST_F(ServiceServing, SlowHeaderClientsNeitherBlockOthersNorStayOpen) {
  start();
  constexpr int kSlow = 50;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port, 5, 10));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /v1/configs HTTP/1.1\r\n"));
  }
  const auto opened = Clock::now();
  std::this_thread::sleep_for(300ms);  // every slow connection now holds a worker

  auto c = client();
  const auto asked = Clock::now();
  auto res = c.Get("/v1/configs");
  const auto answered = Clock::now() - asked;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(answered, 1s);

  // One more header line each, 3 s apart, as a trickling client sends them.
  std::this_thread::sleep_until(opened + 3s);
  for (auto& s : slow) s->send("Host: 127.0.0.1\r\n");
  // The headers never end; the server hangs up on each without answering 200.
  for (auto& s : slow) {
    bool closed = false;
    EXPECT_THAT(s->receive(&closed), Not(HasSubstr(" 200 ")));
    EXPECT_TRUE(closed);
  }
  EXPECT_LT(Clock::now() - opened, 12s);
}

TEST_F(ServiceServing, ABodyTricklingInIsCutAtItsDeadline) {
  service::ServiceLimits limits;
  limits.body_deadline = 1s;
  start(limits);
  RawConnection conn(port, 5, 10);
  ASSERT_TRUE(conn.send("POST /v1/configs HTTP/1.1\r\nHost: x\r\nX-Ticket: " + ticket +
                        "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"));
  const auto started = Clock::now();
  bool cut = false;
  for (int i = 0; i < 50 && !cut; ++i) {
    std::this_thread::sleep_for(100ms);
    cut = !conn.send("x");
  }
  bool closed = cut;
  if (!cut) conn.receive(&closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - started, 4s);
}

TEST_F(ServiceServing, ConnectionsQueueWhileNoneIsAcceptedYet) {
  // Bound but not serving: the kernel alone completes the handshakes, as many as
  // the listen queue holds.
  bind();
  constexpr int kClients = 200;
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < kClients; ++i) {
    conns.push_back(std::make_unique<RawConnection>(port, 1, 10));
    ASSERT_TRUE(conns.back()->connected()) << "connection " << i << " was not queued";
  }
  for (auto& c : conns) ASSERT_TRUE(c->send("GET /v1/configs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  serve();
  int answered = 0;
  for (auto& c : conns) answered += c->receive().rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
  EXPECT_EQ(answered, kClients);
}

TEST_F(ServiceServing, AChunkedUploadWithoutTicketIsRefusedBeforeItsBodyIsRead) {
  start();
  RawConnection conn(port, 5, 3);
  ASSERT_TRUE(conn.send(post_head(false) + chunk(std::string(64 * 1024, ' '))));
  // The body has not ended, yet the answer is already there.
  EXPECT_THAT(conn.receive_some(), StartsWith("HTTP/1.1 401"));
  // And the rest of the body is not taken in: the server hangs up long before 256 MiB.
  const std::string piece = chunk(std::string(1024 * 1024, ' '));
  int sent = 0;
  while (sent < 256 && conn.send(piece)) ++sent;
  EXPECT_LT(sent, 256);
}

TEST_F(ServiceServing, AnyRouteStopsReadingAnEndlessChunkedBody) {
  start();
  for (const char* head : {"DELETE /v1/configs/1", "GET /v1/configs", "POST /v1/nowhere"}) {
    RawConnection conn(port, 5, 3);
    ASSERT_TRUE(conn.send(std::string(head) + " HTTP/1.1\r\nHost: x\r\nX-Ticket: " + ticket +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string piece = chunk(std::string(1024 * 1024, ' '));
    int sent = 0;
    while (sent < 256 && conn.send(piece)) ++sent;
    EXPECT_LT(sent, 256) << head;
  }
}

TEST_F(ServiceServing, ChunkedUploadsAreCappedLikeSizedOnes) {
  start();
  const std::string rules = R"([{"ability_id":"war_cry","hotkey":"3","condition":"Ignore","fury_threshold":0}])";
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"small", R"({"hero":"Tariq","name":"chunked","rules_chill":)" + rules + R"(,"is_public":0})", 201},
      // Both are refused for their name when read; one byte more is refused for its size first.
      {"at the limit", R"({"hero":"Tariq","name":")" + std::string(service::kMaxBodyBytes - 26, 'x') + R"("})", 400},
      {"one byte over",
       R"({"hero":"Tariq","name":")" + std::string(service::kMaxBodyBytes - 25, 'x') + R"("})", 413},
      {"far over", R"({"hero":"Tariq","name":")" + std::string(4 * service::kMaxBodyBytes, 'x') + R"("})", 413},
  };
  ASSERT_EQ(cases[1].body.size(), service::kMaxBodyBytes);
  ASSERT_EQ(cases[2].body.size(), service::kMaxBodyBytes + 1);
  for (const Case& c : cases) {
    RawConnection conn(port, 5, 5);
    std::string request = post_head(true);
    for (std::size_t off = 0; off < c.body.size(); off += 16 * 1024) request += chunk(c.body.substr(off, 16 * 1024));
    request += "0\r\n\r\n";
    conn.send(request);  // may be cut short once the answer is out
    const std::string answer = conn.receive_some();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + std::to_string(c.status))) << c.what;
  }
  auto mine = client().Get("/v1/configs/mine", {{"X-Ticket", ticket}});
  ASSERT_TRUE(mine);
  auto list = Json::parse(mine->body)["configs"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "chunked");
}

TEST_F(ServiceServing, KeptAliveAndPipelinedRequestsAreAllAnswered) {
  start();
  auto c = client();
  c.set_keep_alive(true);
  const std::string body = R"({"hero":"Tariq","name":"big","rules_chill":null,"is_public":0})";
  for (int i = 0; i < 5; ++i) {
    auto res = c.Post("/v1/configs", {{"X-Ticket", ticket}}, body, "application/json");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, i == 0 ? 201 : 200);
  }
  RawConnection raw(port, 5, 5);
  const std::string get = "GET /v1/configs HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(raw.send(get + get + "GET /v1/configs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string answers = raw.receive();
  int count = 0;
  for (auto at = answers.find("HTTP/1.1 200"); at != std::string::npos; at = answers.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(ServiceServing, TheServiceOwnsItsPortAlone) {
  start();
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    service::ServiceServer second;
    auto bound = second.bind(host, port);
    EXPECT_EQ(bound.port, 0) << host;
    EXPECT_THAT(bound.error, HasSubstr("already in use")) << host;
  }
  // The first one still answers.
  auto res = client().Get("/v1/configs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace quillon
