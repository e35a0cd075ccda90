// The HTTP server: one loop thread owns every socket; workers only run
// handlers, and hand their answers back through a mailbox the loop drains.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/http_message.h"
#include "platform/http_server.h"
#include "platform/socket_events.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Serves HTTP/1.1 requests by driving each connection through a small state machine. run() waits
// for socket events, on_readable() feeds the received bytes to the parser, and dispatch() queues a
// complete request together with a Responder. What the Responder or a StreamHandle posts comes
// back through deliver(), which changes the connection's phase and lets flush() send. Other
// threads name a connection by number and never by pointer, so an answer that arrives after its
// connection is gone is simply dropped. listen() has to succeed before run(), which otherwise
// returns at once.
constexpr std::uint64_t kListenId = 0;
// After the last answer on a closing connection, unread input is drained for a
// while so the client reads the answer instead of a reset.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr std::chrono::milliseconds kAcceptPause{100};

class StreamHandle;

// What other threads hand to the loop.
struct Message {
  enum class Kind { Respond, OpenStream, StreamData, CloseStream };
  Kind kind = Kind::Respond;
  // A key into the loop's connection map; the connection may be gone by the time the message is
  // read.
  std::uint64_t conn = 0;
  std::string bytes;
  bool close_after = false;
  // Set for OpenStream alone, so the loop can mark the handle closed when the stream cannot start.
  std::shared_ptr<StreamHandle> stream;
};

// Many threads post, the loop alone takes. closed_ and messages_ change under one mutex, so a
// message is either accepted and later returned by take() or close(), or refused by post().
class Mailbox {
 public:
  // `events` is null when the server has no sockets: nothing is ever woken.
  explicit Mailbox(std::shared_ptr<SocketEvents> events) : events_(std::move(events)) {}

  // False once the server has stopped.
  bool post(Message m) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (closed_) return false;
      messages_.push_back(std::move(m));
    }
    // Woken only after the message is queued and the lock released, so the loop finds it and does
    // not run into a held mutex.
    wake();
    return true;
  }

  void wake() {
    if (events_) events_->wake();
  }

  std::vector<Message> take() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Message> out;
    // Swapping empties the queue in one short step. Messages posted while this batch is being
    // delivered wait for the next turn.
    out.swap(messages_);
    return out;
  }

  // Refuses later posts and hands back what was still waiting.
  std::vector<Message> close() {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
    std::vector<Message> out;
    out.swap(messages_);
    return out;
  }

 private:
  std::shared_ptr<SocketEvents> events_;
  std::mutex mutex_;
  std::vector<Message> messages_;
  bool closed_ = false;
};

// open_ is cleared from both ends: by the writer through close(), and by the loop through closed()
// when the connection ends.
class StreamHandle final : public HttpStream {
 public:
  StreamHandle(std::shared_ptr<Mailbox> mailbox, std::uint64_t conn, bool open)
      : mailbox_(std::move(mailbox)), conn_(conn), open_(open) {}

  bool write(std::string bytes) override {
    if (!open_.load()) return false;
    Message m;
    m.kind = Message::Kind::StreamData;
    m.conn = conn_;
    m.bytes = std::move(bytes);
    if (!mailbox_->post(std::move(m))) open_.store(false);
    // The flag is read again because the loop may have closed the connection meanwhile. True means
    // queued, not received by the client.
    return open_.load();
  }
  bool is_open() const override { return open_.load(); }
  void close() override {
    // The exchange lets one caller at most post CloseStream, and none once the loop has closed the
    // stream.
    if (!open_.exchange(false)) return;
    Message m;
    m.kind = Message::Kind::CloseStream;
    m.conn = conn_;
    mailbox_->post(std::move(m));
  }
  // The loop closed the connection.
  void closed() { open_.store(false); }

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::uint64_t conn_;
  std::atomic<bool> open_;
};

// The first caller to set done_ completes the request; later calls post nothing. Copies of the
// shared pointer may outlive the handler call, which is how an answer can come later.
class Responder final : public HttpResponder {
 public:
  Responder(std::shared_ptr<Mailbox> mailbox, std::uint64_t conn, bool keep_alive, bool head_only)
      : mailbox_(std::move(mailbox)), conn_(conn), keep_alive_(keep_alive), head_only_(head_only) {}
  ~Responder() override {
    // Runs when the last shared copy goes, for example after a handler returned without answering
    // or keeping the responder.
    if (!done_.load()) respond(HttpServerResponse{500, {{"Content-Type", "text/plain"}}, "no answer"});
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void respond(HttpServerResponse response) override {
    if (done_.exchange(true)) return;
    Message m;
    m.kind = Message::Kind::Respond;
    m.conn = conn_;
    m.bytes = response_text(response, keep_alive_, head_only_);
    // The same flag shapes the response text, so what the client is told about the connection
    // matches what the loop does with it.
    m.close_after = !keep_alive_;
    mailbox_->post(std::move(m));
  }

  std::shared_ptr<HttpStream> open_stream(HttpServerResponse head) override {
    // A request already completed gets a handle that is closed from birth, so the caller needs no
    // null check and its writes return false.
    if (done_.exchange(true)) return std::make_shared<StreamHandle>(mailbox_, conn_, false);
    auto stream = std::make_shared<StreamHandle>(mailbox_, conn_, true);
    Message m;
    m.kind = Message::Kind::OpenStream;
    m.conn = conn_;
    m.bytes = stream_head_text(head);
    m.stream = stream;
    // After the stop no loop will read the message, so the handle has to be closed here.
    if (!mailbox_->post(std::move(m))) stream->closed();
    return stream;
  }

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::uint64_t conn_;
  bool keep_alive_;
  bool head_only_;
  std::atomic<bool> done_{false};
};

class WorkQueue {
 public:
  void push(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stopped_) return;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Blocks for the next job; false once stopped.
  bool pop(std::function<void()>& job) {
    std::unique_lock<std::mutex> l(mutex_);
    // The predicate covers spurious wake-ups as well as a job pushed or a stop made before this
    // thread began to wait.
    cv_.wait(l, [&] { return stopped_ || !jobs_.empty(); });
    if (stopped_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
  }
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> l(mutex_);
      stopped_ = true;
      dropped.swap(jobs_);
    }
    cv_.notify_all();
    // Destroyed outside the lock: their responders post to the closed mailbox.
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
};

class LoopbackHttpServer final : public HttpServer {
 public:
  LoopbackHttpServer(Handler handler, HttpServerOptions options, Result<std::unique_ptr<SocketEvents>> events)
      : handler_(std::move(handler)), opt_(options) {
    if (events) {
      events_ = std::move(*events);
    } else {
      // Kept for listen() to report, since a constructor has no result to return.
      events_error_ = events.error();
    }
    mailbox_ = std::make_shared<Mailbox>(events_);
  }

  ~LoopbackHttpServer() override {
    // The listener stays open after run() returns and is closed only here.
    if (listening_) events_->close(listener_);
  }

  Result<void> listen(int port) override {
    if (!events_) return events_error_;
    if (listening_) return make_error("already listening");
    if (port < 0 || port > 65535) return make_error(ErrorKind::Invalid, "invalid port");
    auto listener = events_->listen_loopback(port, port_);
    if (!listener) return listener.error();
    listener_ = *listener;
    listening_ = true;
    return {};
  }

  int port() const override { return port_; }

  void stop() override {
    // The flag is set before the wake-up. The other way round, the loop could wake, see no stop
    // and sleep again for up to a second.
    stopping_.store(true);
    mailbox_->wake();
  }

  void run() override;

 private:
  // A kept connection goes Reading, Handling, Writing and back to Reading; a closing one goes from
  // Writing to Draining. A stream goes from Handling to Streaming, then through Writing to
  // Draining when its handle is closed.
  enum class Phase { Reading, Handling, Writing, Streaming, Draining };
  // Tells which of the idle, head and body time-outs the current deadline came from.
  enum class Stage { Idle, Head, Body };  // while Reading

  // Touched by the loop thread alone, so it needs no lock.
  struct Conn {
    Conn(SocketHandle s, std::uint64_t i, const HttpServerOptions& o) : socket(s), id(i), parser(o.max_head, o.max_body) {}
    SocketHandle socket;
    std::uint64_t id;
    Phase phase = Phase::Reading;
    // A new connection starts in Head, not Idle: a client that connects and sends nothing gets the
    // head time-out.
    Stage stage = Stage::Head;
    HttpRequestParser parser;
    std::string in;
    std::string out;
    // How much of `out` has been sent; it never exceeds out.size().
    std::size_t sent = 0;
    bool close_after = false;
    bool continue_sent = false;
    // Closed, but still in the map until sweep(), so references and iterators held further up the
    // call chain stay valid.
    bool dead = false;
    // The interest last registered, which lets set_interest() skip calls that change nothing.
    bool want_read = false, want_write = false;
    Clock::time_point deadline = Clock::time_point::max();
    std::shared_ptr<StreamHandle> stream;
    std::size_t pending() const { return out.size() - sent; }
  };

  void set_interest(Conn& c) {
    // Nothing is read while a request is handled or answered, so a client that keeps sending is
    // held back by its socket instead of filling `in`.
    const bool read = c.phase == Phase::Reading || c.phase == Phase::Streaming || c.phase == Phase::Draining;
    const bool write = c.phase == Phase::Writing || c.pending() > 0;
    if (read == c.want_read && write == c.want_write) return;
    events_->watch(c.socket, c.id, read, write);
    c.want_read = read;
    c.want_write = write;
  }

  // Can be called repeatedly. It only marks the entry, so it may be used while conns_ is being
  // iterated; a stream's writer learns of the end from its next write.
  void close_conn(Conn& c) {
    if (c.dead) return;
    c.dead = true;
    events_->close(c.socket);
    if (c.stream) c.stream->closed();
  }

  void accept_all(Clock::time_point now) {
    for (;;) {
      SocketHandle s = 0;
      const auto accepted = events_->accept(listener_, s);
      if (accepted == SocketEvents::Accepted::None) return;
      if (accepted == SocketEvents::Accepted::OutOfResources) {
        // Out of descriptors: stop listening for a moment instead of spinning.
        events_->watch(listener_, kListenId, false, false);
        accept_resume_ = now + kAcceptPause;
        return;
      }
      if (conns_.size() >= opt_.max_connections) {
        // Accepted and closed at once, so that the connection does not stay in the listener's
        // queue. Dead entries count towards the limit until sweep().
        events_->close(s);
        continue;
      }
      const std::uint64_t id = next_id_++;
      auto [it, inserted] = conns_.try_emplace(id, s, id, opt_);
      (void)inserted;
      it->second.deadline = now + opt_.head_timeout;
      set_interest(it->second);
    }
  }

  // Answers a request the loop refuses itself, then closes.
  void refuse(Conn& c, int status, const std::string& why, Clock::time_point now) {
    // Whatever followed the refused request is discarded, because this connection will answer
    // nothing more.
    c.in.clear();
    c.out += response_text(HttpServerResponse{status, {{"Content-Type", "text/plain"}}, why + "\n"}, false);
    c.close_after = true;
    c.phase = Phase::Writing;
    c.deadline = now + opt_.write_timeout;
    // This may close the connection or move it on to Draining, so callers must look at its state
    // again.
    flush(c, now);
  }

  void process_input(Conn& c, Clock::time_point now) {
    while (c.phase == Phase::Reading && !c.dead && !c.in.empty()) {
      const std::size_t used = c.parser.feed(c.in);
      // Bytes beyond the current request stay in `in` until finish_answer() comes back for them.
      c.in.erase(0, used);
      const auto state = c.parser.state();
      if (state == HttpRequestParser::State::Failed) {
        return refuse(c, c.parser.error_status(), c.parser.error(), now);
      }
      if (c.stage == Stage::Idle && c.parser.started()) {
        c.stage = Stage::Head;
        // Set once per stage and not renewed by later bytes, so sending a byte now and then does
        // not extend the time allowed.
        c.deadline = now + opt_.head_timeout;
      }
      if (c.stage == Stage::Head && state == HttpRequestParser::State::Body) {
        c.stage = Stage::Body;
        c.deadline = now + opt_.body_timeout;
      }
      if (c.parser.wants_continue() && !c.continue_sent) {
        // The client may hold its body back until it sees this interim reply; the flag keeps it to
        // one per request.
        c.continue_sent = true;
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        flush(c, now);
      }
      if (state == HttpRequestParser::State::Done) return dispatch(c);
      // The parser can do nothing with what is left until more arrives; without this the loop
      // would spin.
      if (used == 0) break;
    }
    if (!c.dead) set_interest(c);
  }

  void dispatch(Conn& c) {
    const bool keep_alive = c.parser.keep_alive() && !stopping_.load();
    HttpServerRequest request = c.parser.take();
    // Worked out before the request is moved into the job below.
    const bool head_only = request.method == "HEAD";
    c.phase = Phase::Handling;
    // A handler may take as long as it likes: no deadline runs until its answer is delivered.
    c.deadline = Clock::time_point::max();
    c.continue_sent = false;
    set_interest(c);
    auto responder = std::make_shared<Responder>(mailbox_, c.id, keep_alive, head_only);
    // The job uses `this`, which is sound because run() joins the workers before it returns.
    work_.push([this, request = std::move(request), responder]() mutable {
      try {
        handler_(request, responder);
      } catch (...) {
        // Has no effect if the handler had already answered before it threw.
        responder->respond(HttpServerResponse{500, {{"Content-Type", "text/plain"}}, "handler failed"});
      }
    });
  }

  void flush(Conn& c, Clock::time_point now) {
    while (c.pending() > 0) {
      const long n = events_->send(c.socket, c.out.data() + c.sent, c.pending());
      if (n < 0) return close_conn(c);
      // The socket takes no more for now; set_interest() below asks to be told when it does.
      if (n == 0) break;
      c.sent += static_cast<std::size_t>(n);
      // Each piece accepted renews the deadline, so a slow client that keeps reading is not cut
      // off, only one that stalls. Streams have no deadline and are bounded by their backlog.
      if (c.phase == Phase::Writing) c.deadline = now + opt_.write_timeout;
    }
    if (c.pending() == 0) {
      c.out.clear();
      c.sent = 0;
      // Only in Writing does an empty buffer mean the answer is complete; a stream is merely
      // waiting for more data.
      if (c.phase == Phase::Writing) return finish_answer(c, now);
    } else if (c.sent > 64 * 1024 && c.sent > c.out.size() / 2) {
      // Sent bytes are cut off only when they outnumber those left to move. With 200000 bytes in
      // `out` and 120000 sent, 80000 are moved; with 90000 sent, nothing happens yet.
      c.out.erase(0, c.sent);
      c.sent = 0;
    }
    set_interest(c);
  }

  void finish_answer(Conn& c, Clock::time_point now) {
    if (c.close_after || stopping_.load()) {
      // Ends only the sending half, so the client sees the end of the answer while its remaining
      // input can still be read.
      events_->shutdown_write(c.socket);
      c.phase = Phase::Draining;
      c.deadline = now + kLinger;
      set_interest(c);
      return;
    }
    c.phase = Phase::Reading;
    c.stage = Stage::Idle;
    c.deadline = now + opt_.idle_timeout;
    // Bytes already in `in` cause no new readable event, so they must be looked at now.
    process_input(c, now);  // a pipelined request may be waiting already
    if (!c.dead) set_interest(c);
  }

  void on_readable(Conn& c, Clock::time_point now) {
    char buf[16384];
    while (!c.dead && (c.phase == Phase::Reading || c.phase == Phase::Streaming || c.phase == Phase::Draining)) {
      const long n = events_->receive(c.socket, buf, sizeof buf);
      // Nothing more to read for now, whereas a negative count means the connection is finished.
      if (n == 0) return;
      if (n < 0) return close_conn(c);
      if (c.phase != Phase::Reading) continue;  // streams and closing connections ignore input
      c.in.append(buf, static_cast<std::size_t>(n));
      // May dispatch a request and so leave Reading; the loop condition then stops, and further
      // input stays in the socket.
      process_input(c, now);
    }
  }

  void deliver(Message& m, Clock::time_point now) {
    auto it = conns_.find(m.conn);
    // Ids are not reused, so a late message cannot reach a newer connection.
    Conn* c = (it == conns_.end() || it->second.dead) ? nullptr : &it->second;
    switch (m.kind) {
      case Message::Kind::Respond:
        if (!c || c->phase != Phase::Handling) return;
        c->out += m.bytes;
        c->close_after = m.close_after;
        c->phase = Phase::Writing;
        c->deadline = now + opt_.write_timeout;
        return flush(*c, now);
      case Message::Kind::OpenStream:
        if (!c || c->phase != Phase::Handling) {
          m.stream->closed();
          return;
        }
        c->stream = m.stream;
        c->phase = Phase::Streaming;
        // The mailbox keeps the order of posting, so the head goes out before any data written to
        // the stream.
        c->out += m.bytes;
        return flush(*c, now);
      case Message::Kind::StreamData:
        if (!c || c->phase != Phase::Streaming) return;
        // The backlog is measured before sending. With the default limit of 262144 bytes, 200000
        // unsent plus a write of 70000 makes 270000 and closes the connection.
        c->out += m.bytes;
        // A client that does not keep up is dropped rather than buffered without end.
        if (c->pending() > opt_.max_stream_backlog) return close_conn(*c);
        return flush(*c, now);
      case Message::Kind::CloseStream:
        if (!c || c->phase != Phase::Streaming) return;
        // The head announced no length, so closing the connection is what marks the end of the
        // body. Writing sends the remaining backlog first.
        c->close_after = true;
        c->phase = Phase::Writing;
        c->deadline = now + opt_.write_timeout;
        return flush(*c, now);
    }
  }

  void expire(Clock::time_point now) {
    for (auto& [id, c] : conns_) {
      if (c.dead || now < c.deadline) continue;
      // Only a client in the middle of a request is told; idle, stalled and draining connections
      // are closed without a word.
      if (c.phase == Phase::Reading && c.stage != Stage::Idle) {
        refuse(c, 408, "request not received in time", now);
        // One try to tell the client; a slow reader does not get to hold on.
        if (!c.dead && c.pending() > 0) close_conn(c);
      } else {
        close_conn(c);
      }
    }
  }

  int wait_ms(Clock::time_point now) const {
    Clock::time_point next = accept_resume_ ? *accept_resume_ : Clock::time_point::max();
    for (const auto& [id, c] : conns_) {
      if (!c.dead && c.deadline < next) next = c.deadline;
    }
    if (next == Clock::time_point::max()) return 1000;
    // The cast rounds down, so one is added to keep the loop from spinning through the last
    // fraction: 2.7 ms left gives 3. A deadline 5 ms past gives -4, which is clamped to 0.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
  }

  // Runs at the end of a turn, when nothing refers to a connection any more.
  void sweep() {
    for (auto it = conns_.begin(); it != conns_.end();) {
      it = it->second.dead ? conns_.erase(it) : std::next(it);
    }
  }

  Handler handler_;
  HttpServerOptions opt_;
  // Shared with the mailbox, so a responder kept beyond the server's life can still post without
  // touching freed memory.
  std::shared_ptr<SocketEvents> events_;
  Error events_error_;
  std::shared_ptr<Mailbox> mailbox_;
  SocketHandle listener_ = 0;
  bool listening_ = false;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::unordered_map<std::uint64_t, Conn> conns_;
  // Starts at 1 because 0 is the listener's key.
  std::uint64_t next_id_ = 1;
  std::optional<Clock::time_point> accept_resume_;
  WorkQueue work_;
};

// Serves once: stopping_ is never cleared, so a server that has been stopped cannot serve again.
void LoopbackHttpServer::run() {
  if (!listening_) return;
  events_->watch(listener_, kListenId, true, false);

  std::vector<std::thread> workers;
  // At least one worker runs even if the option is zero or negative, otherwise requests would
  // never be handled.
  for (int i = 0; i < std::max(1, opt_.workers); ++i) {
    workers.emplace_back([this] {
      std::function<void()> job;
      while (work_.pop(job)) {
        job();
        job = nullptr;  // drops the responder now, not at the next job
      }
    });
  }

  std::vector<SocketEvent> events;
  while (!stopping_.load()) {
    events_->wait(events, wait_ms(Clock::now()));
    const auto now = Clock::now();
    // Answers are checked on every turn: a wake-up carries no key of its own.
    for (Message& m : mailbox_->take()) deliver(m, now);
    for (const SocketEvent& ev : events) {
      if (ev.key == kListenId) {
        accept_all(now);
        continue;
      }
      auto it = conns_.find(ev.key);
      // A delivery or an earlier event in this same turn may have closed the connection.
      if (it == conns_.end() || it->second.dead) continue;
      Conn& c = it->second;
      if (ev.failed) {
        close_conn(c);
        continue;
      }
      if (ev.writable) flush(c, now);
      if (!c.dead && ev.readable) on_readable(c, now);
    }
    // Comes after messages and events, so progress made in this turn renews a deadline before it
    // is judged. sweep() then removes whatever died.
    expire(now);
    sweep();
    if (accept_resume_ && now >= *accept_resume_) {
      accept_resume_.reset();
      events_->watch(listener_, kListenId, true, false);
    }
  }

  // A stream opened just before the stop never reached the loop: it ends here too.
  for (Message& m : mailbox_->close()) {
    if (m.stream) m.stream->closed();
  }
  for (auto& [id, c] : conns_) close_conn(c);
  conns_.clear();
  // The mailbox is closed by now, so handlers still running find their posts refused. The join
  // below waits for them, and a handler that blocks delays the return of run().
  work_.stop();
  for (std::thread& t : workers) t.join();
}

}  // namespace

std::unique_ptr<HttpServer> make_http_server(HttpServer::Handler handler, HttpServerOptions options) {
  return std::make_unique<LoopbackHttpServer>(std::move(handler), options, make_socket_events());
}

}  // namespace quillon
