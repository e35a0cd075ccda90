// The Linux side of platform/http_transport.h: libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <stop_token>

#include "platform/http_transport.h"

namespace quillon {
namespace {

// Both transports reach this through new_handle before their first easy handle, possibly from
// several threads at once. call_once lets one thread do the setup and makes the others wait until
// it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Sets the options that transport_send and transport_stream share. curl copies the URL but keeps
// the errbuf pointer, so errbuf needs CURL_ERROR_SIZE bytes and must outlive the handle; both
// callers declare it first for that reason. The result is empty when curl has no handle to give.
CurlHandle new_handle(const std::string& url, const TransportLimits& t, char* errbuf) {
  global_init();
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Worker threads use the client too; signals would hit the wrong thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed back as an ordinary answer: a 302 is below 400, so transport_send returns
  // it with status 302.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.connect_ms);
  // Statuses of 400 and above are failures, and their bodies never reach a download buffer.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillon");
  return h;
}

std::string error_text(CURLcode code, const char* errbuf) {
  // Both callers zero errbuf, so an empty text means curl wrote no detail and its general wording
  // for the code has to do.
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// curl_easy_perform, except that a stop request ends the transfer at once,
// even while the peer is silent.
CURLcode perform(CURL* c, const std::stop_token& stop) {
  // A token that can never be stopped needs no wake-up, so the plain blocking call is enough.
  if (!stop.stop_possible()) return curl_easy_perform(c);
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stands if a stop ends the loop before the transfer reports its own result; failure()
  // recognises it as "stopped".
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  {
    // The inner block ends this callback before multi is destroyed. Its destructor waits for a
    // call already running on another thread, so curl_multi_wakeup never gets a freed handle. If
    // the stop came earlier, the callback runs right here and the loop below is not entered.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    bool done = false;
    while (!done && !stop.stop_requested()) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      // Sleeps until a socket is ready, a wake-up comes or 1000 ms pass. curl remembers a wake-up
      // sent between the loop's stop check and this call and returns at once, so a stop is not
      // lost in that gap.
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // The easy handle belongs to the caller and must leave the multi handle before the latter is
  // cleaned up. It stays usable, and failure() can still read the status from it.
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

Error failure(CURL* c, CURLcode code, const char* errbuf, const std::stop_token& stop) {
  // Both conditions matter: a transfer that failed by itself keeps its real cause even if a stop
  // arrives just afterwards.
  if (stop.stop_requested() && code == CURLE_ABORTED_BY_CALLBACK) return make_error("stopped");
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return make_error(ErrorKind::Refused, error_text(code, errbuf), status);
  }
  // curl uses the one timeout code for the connect limit, the total limit and the low-speed limit,
  // so all three become NoAnswer.
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::NoAnswer : ErrorKind::Failed;
  return make_error(kind, error_text(code, errbuf));
}

struct BodyState {
  std::string body;
  std::size_t limit;
  bool too_long = false;
};

// A short count makes curl drop the connection, so a peer that streams without
// end costs at most one more piece.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<BodyState*>(user);
  const size_t n = size * count;
  // Compares with the room left instead of adding, since a sum could overflow when the limit is
  // SIZE_MAX. The body never outgrows the limit, so the subtraction cannot wrap. With limit 10 and
  // 8 bytes held, a piece of 2 fits and one of 3 is refused whole.
  if (n > s->limit - s->body.size()) {
    s->too_long = true;
    return 0;
  }
  s->body.append(data, n);
  return n;
}

// Borrows the handle and the handlers for the length of one transfer; started makes on_start run
// once, before the first piece.
struct StreamState {
  CURL* curl;
  const HttpStreamHandlers* handlers;
  bool started = false;
};

size_t stream_piece(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  if (!s->started) {
    s->started = true;
    curl_off_t length = -1;
    std::optional<std::uint64_t> expected;
    // The headers are in by the first piece, so the length is known if the server announced one.
    // curl gives -1 otherwise, and expected then stays empty; an announced 0 is passed on as 0.
    if (curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      expected = static_cast<std::uint64_t>(length);
    }
    if (s->handlers->on_start) s->handlers->on_start(expected);
  }
  const size_t n = size * count;
  // Without an on_piece handler the data is discarded. A handler returning false makes the count
  // short, which curl reports as a write error.
  if (s->handlers->on_piece && !s->handlers->on_piece(std::string_view(data, n))) return 0;
  return n;
}

}  // namespace

Result<HttpResponse> transport_send(const HttpRequest& request, const TransportLimits& limits,
                                    const std::stop_token& stop) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle h = new_handle(request.url, limits, errbuf);
  if (!h) return make_error("cannot create an HTTP handle");
  CURL* c = h.get();
  if (limits.total_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.total_ms);
  // A max_body_bytes of 0 means no limit. append_body still enforces a set limit when the peer
  // announces no length.
  const std::size_t max_body = limits.max_body_bytes > 0 ? limits.max_body_bytes : SIZE_MAX;
  // Refuses an announced oversized body before any of it is read.
  if (limits.max_body_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  }
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes only the method word; without NOBODY curl would wait for a body that a
  // HEAD answer does not carry.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);

  Slist headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // curl_slist_append returns the head of the extended list, usually the pointer already owned.
    // It is released first because reset would otherwise free the list that next points into.
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  if (request.body) {
    add_header("Content-Type: application/json");
    // curl does not copy these bytes, so request.body must stay unchanged until perform returns.
    // The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // Keeps curl from waiting for "100 Continue" on larger bodies.
  add_header("Expect:");
  // Set after the last add_header, because curl takes the head as it is now and does not copy the
  // list; headers must live through perform.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  BodyState body{{}, max_body};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  CURLcode code = perform(c, stop);
  // Checked before the general failure path, since a refusal by append_body reaches here as a mere
  // write error. Announced and unannounced oversize thus give the same message.
  if (body.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    return make_error("answer longer than " + std::to_string(limits.max_body_bytes) + " bytes");
  }
  if (code != CURLE_OK) return failure(c, code, errbuf, stop);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{status, std::move(body.body)};
}

// Hands the body to the handlers piece by piece and stores none of it, so max_body_bytes plays no
// part here. Pieces delivered before a failure are not taken back.
Result<void> transport_stream(const std::string& url, const HttpStreamHandlers& handlers,
                              const TransportLimits& limits, const std::stop_token& stop) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle h = new_handle(url, limits, errbuf);
  if (!h) return make_error("cannot create an HTTP handle");
  CURL* c = h.get();
  if (limits.total_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.total_ms);
  // Both values are needed for the stall check: with 100 and 30, a transfer staying below 100
  // bytes per second for 30 seconds ends as NoAnswer.
  if (limits.low_speed_bytes > 0 && limits.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  StreamState state{c, &handlers};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stream_piece);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  CURLcode code = perform(c, stop);
  if (code != CURLE_OK) return failure(c, code, errbuf, stop);
  return {};
}

}  // namespace quillon
