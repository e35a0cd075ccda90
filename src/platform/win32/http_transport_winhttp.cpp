// The Windows side of platform/http_transport.h: WinHTTP in asynchronous mode,
// so that a stop request or the deadline can end an exchange at any moment by
// closing its handle from the waiting thread (the only thread that ever
// touches it).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/stop_wait.h"
#include "platform/http_transport.h"
#include "platform/win32/wide_text.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle, null meaning none, and cannot be copied, so that it is closed once. The
// request handle is kept out of this type because its closing has to be waited for.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// What WinHTTP's callback reports for the request handle.
struct Progress {
  // Guards the fields below, which WinHTTP's threads write and the exchange's thread waits on.
  std::mutex mutex;
  std::condition_variable_any changed;
  bool completed = false;  // the operation under way has finished
  DWORD error = 0;         // ... with this error, or 0
  DWORD bytes = 0;         // ... having read this many bytes
  bool closed = false;     // the handle is gone; no more callbacks
};

// The callback's own reference to the progress record, given up when WinHTTP
// says the handle is gone: a cancelled operation may report after the
// exchange has stopped waiting for it.
using ProgressRef = std::shared_ptr<Progress>;

// Runs on a thread of WinHTTP's choosing and turns each completion into a change of the record
// that finish() or close_request() waits for.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ref = reinterpret_cast<ProgressRef*>(context);
  if (ref == nullptr) return;
  // This copy keeps the record alive to the end of the function, even when the next line deletes
  // the context and the exchange has already gone.
  const ProgressRef progress = *ref;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete ref;
  Progress* p = progress.get();
  std::lock_guard<std::mutex> lock(p->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      p->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      // The two byte counts arrive differently: here `info` points at the number, while a finished
      // read gives it in `length`.
      p->bytes = *static_cast<DWORD*>(info);
      p->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      p->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      // A failed operation counts as completed too, so that the waiting thread wakes; finish()
      // then sees the error and reports it.
      p->completed = true;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      p->closed = true;
      break;
    default:
      // Other notices, such as a handle being created, change nothing and wake nobody.
      return;
  }
  p->changed.notify_all();
}

std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host";
    case ERROR_WINHTTP_INVALID_URL: return "URL rejected: malformed input";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS connection failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Invalid answer from the server";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

// A timeout alone becomes NoAnswer; every other code is Failed.
Error failure(DWORD code) {
  return make_error(code == ERROR_WINHTTP_TIMEOUT ? ErrorKind::NoAnswer : ErrorKind::Failed, error_text(code));
}

// One request from its opening to the closing of its handles.
class Exchange {
 public:
  // The deadline counts from here, so one allowance covers opening, sending and reading the whole
  // body; total_ms of 0 leaves it unset. A failed opening is kept in opening_error_, and callers
  // must check that before send(), as there is then no request handle to use.
  Exchange(const std::string& method, const std::string& url, const TransportLimits& limits, const std::stop_token& stop)
      : limits_(limits), stop_(stop) {
    if (limits.total_ms > 0) deadline_ = Clock::now() + std::chrono::milliseconds(limits.total_ms);
    open(method, url);
  }
  ~Exchange() { close_request(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const std::optional<Error>& opening_error() const { return opening_error_; }

  // Sends the request, then waits for the answer's headers. Each step is the same trio used
  // throughout: start() clears the record, a WinHTTP call begins the work, and finish() waits for
  // the callback.
  Result<void> send(const std::wstring& headers, const std::optional<std::string>& body) {
    start();
    const void* data = body ? body->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = body ? static_cast<DWORD>(body->size()) : 0;
    // The size is given twice, as the bytes passed now and as the total, so the whole body goes
    // out with this call. The context is repeated here so that callbacks keep receiving the same
    // record.
    if (!WinHttpSendRequest(request_, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()), const_cast<void*>(data), size, size, context_)) {
      return failure(GetLastError());
    }
    if (auto r = finish(); !r) return r;
    start();
    if (!WinHttpReceiveResponse(request_, nullptr)) return failure(GetLastError());
    return finish();
  }

  // Meaningful only after send() has succeeded. The number flag makes WinHTTP store a DWORD
  // instead of text.
  long status() const {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<long>(status);
  }

  // Read as text and parsed here, because the numeric query yields only 32 bits and a body may be
  // longer. There is no value when the header is missing, too long for the buffer, not purely
  // digits or too large.
  std::optional<std::uint64_t> content_length() const {
    wchar_t text[32] = {0};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
      // Checked before multiplying, so that the next line cannot overflow even with a 9: the
      // largest length accepted is 18446744073709551609. For "512" the value goes 5, 51, 512.
      if (*c < L'0' || *c > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return value;
  }

  // The next piece of the body into `buffer`; 0 bytes at its end. Only what
  // has arrived is read, so the read itself never waits for the peer.
  Result<DWORD> read(char* buffer, DWORD size) {
    start();
    if (!WinHttpQueryDataAvailable(request_, nullptr)) return failure(GetLastError());
    if (auto r = finish(); !r) return r.error();
    // Taken out before start() sets the count back to 0. With 100000 bytes waiting and a buffer of
    // 65536, this call reads at most 65536 and the rest is left for the next.
    const DWORD available = std::min(progress_.bytes, size);
    if (available == 0) return DWORD{0};
    start();
    if (!WinHttpReadData(request_, buffer, available, nullptr)) return failure(GetLastError());
    if (auto r = finish(); !r) return r.error();
    // Feeds the low-speed check in finish().
    received_in_window_ += progress_.bytes;
    return progress_.bytes;
  }

 private:
  void open(const std::string& method, const std::string& url) {
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A nonzero length with a null pointer asks WinHttpCrackUrl for pointers into `wide_url`
    // instead of copies. The parts are therefore not terminated, need their lengths, and last only
    // as long as that string.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      opening_error_ = make_error(ErrorKind::Failed, "URL rejected: " + url);
      return;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part holds the query with its question mark: "/a" and "?b=1" become "/a?b=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    session_.h = WinHttpOpen(L"Quillon", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session_.h == nullptr) {
      opening_error_ = failure(GetLastError());
      return;
    }
    // The deadline and the stop token are watched here; WinHTTP only limits
    // name resolution and the connection.
    const int connect = static_cast<int>(limits_.connect_ms);
    // The zeros switch off WinHTTP's own send and receive timeouts.
    WinHttpSetTimeouts(session_.h, connect, connect, 0, 0);
    connection_.h = WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0);
    if (connection_.h == nullptr) {
      opening_error_ = failure(GetLastError());
      return;
    }
    request_ = WinHttpOpenRequest(connection_.h, widen(method).c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (request_ == nullptr) {
      opening_error_ = failure(GetLastError());
      return;
    }
    // A reference on the heap, owned by the callback and deleted there at the handle's closing. It
    // is set before the callback is installed, so that closing finds it even if nothing was ever
    // sent.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(new ProgressRef(shared_progress_));
    WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    context_ = context;
    // The handle notices are needed as well as the completions: without them the reference would
    // never be freed and close_request() would wait its full second.
    WinHttpSetStatusCallback(request_, on_status,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    // A redirect is handed back as the answer, with its own status, instead of being followed.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    window_start_ = Clock::now();
  }

  // Must come before the WinHTTP call, not after it: the callback may report from another thread
  // before the call returns, and a late reset would erase that result and leave finish() waiting.
  void start() {
    std::lock_guard<std::mutex> lock(progress_.mutex);
    progress_.completed = false;
    progress_.error = 0;
    progress_.bytes = 0;
  }

  // Waits for the operation under way. The stop token, the deadline and the
  // slowest speed allowed can each end it, and with it the exchange.
  Result<void> finish() {
    // A stop requested before the answer came in wins even when the answer is there.
    if (stop_.stop_requested()) {
      close_request();
      return make_error("stopped");
    }
    std::unique_lock<std::mutex> lock(progress_.mutex);
    for (;;) {
      auto until = deadline_.value_or(Clock::time_point::max());
      const bool speed_checked = limits_.low_speed_bytes > 0 && limits_.low_speed_seconds > 0;
      const auto window_end = window_start_ + std::chrono::seconds(limits_.low_speed_seconds);
      if (speed_checked) until = std::min(until, window_end);
      const bool done = wait_unless_stopped(progress_.changed, lock, stop_, until, [&] { return progress_.completed; });
      if (done) break;
      if (stop_.stop_requested()) {
        // Unlocked first, because close_request() takes the same mutex and so does the closing
        // callback.
        lock.unlock();
        close_request();
        return make_error("stopped");
      }
      const auto now = Clock::now();
      if (deadline_ && now >= *deadline_) {
        lock.unlock();
        close_request();
        return make_error(ErrorKind::NoAnswer,
                          "Operation timed out after " + std::to_string(limits_.total_ms) + " milliseconds");
      }
      if (speed_checked && now >= window_end) {
        // Widened before multiplying. With 1000 bytes per second over 10 seconds, fewer than 10000
        // bytes end the exchange. The window is judged only when an operation is still unfinished
        // at its end; if enough came in, a new one begins and the wait goes on.
        const auto wanted = static_cast<std::uint64_t>(limits_.low_speed_bytes) * limits_.low_speed_seconds;
        if (received_in_window_ < wanted) {
          lock.unlock();
          close_request();
          return make_error(ErrorKind::NoAnswer, "Operation too slow: less than " +
                                                     std::to_string(limits_.low_speed_bytes) + " bytes/sec for " +
                                                     std::to_string(limits_.low_speed_seconds) + " seconds");
        }
        window_start_ = now;
        received_in_window_ = 0;
      }
    }
    if (progress_.error != 0) return failure(progress_.error);
    return {};
  }

  // Closing cancels whatever is under way. WinHTTP reports the handle gone
  // once the cancelled operation has wound down; that is waited for a little,
  // but a peer that holds the connection must not hold the caller too.
  void close_request() {
    // finish() may have closed the request already, and the destructor calls this again.
    if (request_ == nullptr) return;
    // Closed before the lock is taken, since the closing callback may run on this very thread and
    // needs the mutex.
    WinHttpCloseHandle(request_);
    request_ = nullptr;
    std::unique_lock<std::mutex> lock(progress_.mutex);
    progress_.changed.wait_for(lock, std::chrono::seconds(1), [&] { return progress_.closed; });
  }

  TransportLimits limits_;
  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point window_start_;
  std::uint64_t received_in_window_ = 0;
  std::optional<Error> opening_error_;
  std::shared_ptr<Progress> shared_progress_ = std::make_shared<Progress>();
  // Declared after the pointer it refers through, because members are initialised in this order.
  Progress& progress_ = *shared_progress_;
  // Destroyed in reverse, connection before session; the destructor has closed the request before
  // either.
  InternetHandle session_, connection_;
  HINTERNET request_ = nullptr;
  DWORD_PTR context_ = 0;
};

// One "Name: value" line per header, each ended by CR LF. A request with a body is declared as
// JSON here.
std::wstring header_block(const HttpRequest& request) {
  std::string block;
  for (const auto& [name, value] : request.headers) block += name + ": " + value + "\r\n";
  if (request.body) block += "Content-Type: application/json\r\n";
  return widen(block);
}

Error refused(long status) {
  return make_error(ErrorKind::Refused, "The requested URL returned error: " + std::to_string(status), status);
}

Error too_long(std::size_t limit) { return make_error("answer longer than " + std::to_string(limit) + " bytes"); }

constexpr DWORD kPiece = 65536;

}  // namespace

// Collects the whole answer in memory. Whichever way it returns, the destructor of `x` closes the
// request.
Result<HttpResponse> transport_send(const HttpRequest& request, const TransportLimits& limits,
                                    const std::stop_token& stop) {
  Exchange x(request.method, request.url, limits, stop);
  if (x.opening_error()) return *x.opening_error();
  if (auto sent = x.send(header_block(request), request.body); !sent) return sent.error();
  const long status = x.status();
  if (status >= 400) return refused(status);
  // A limit of 0 means none.
  const std::size_t limit = limits.max_body_bytes > 0 ? limits.max_body_bytes : SIZE_MAX;
  // Refuses an announced oversized body before any of it is read.
  if (auto length = x.content_length(); length && *length > limit) return too_long(limits.max_body_bytes);
  HttpResponse response{status, {}};
  std::string piece(kPiece, '\0');
  for (;;) {
    auto n = x.read(piece.data(), kPiece);
    if (!n) return n.error();
    if (*n == 0) break;
    // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes held, a piece of 11 is refused. This also covers answers that announced no length.
    if (*n > limit - response.body.size()) return too_long(limits.max_body_bytes);
    response.body.append(piece.data(), *n);
  }
  return response;
}

// Passes the body on piece by piece without keeping it, and does not apply max_body_bytes. An
// error status returns before any handler is called.
Result<void> transport_stream(const std::string& url, const HttpStreamHandlers& handlers,
                              const TransportLimits& limits, const std::stop_token& stop) {
  Exchange x("GET", url, limits, stop);
  if (x.opening_error()) return *x.opening_error();
  if (auto sent = x.send({}, std::nullopt); !sent) return sent.error();
  const long status = x.status();
  if (status >= 400) return refused(status);
  const auto length = x.content_length();
  bool started = false;
  std::string piece(kPiece, '\0');
  for (;;) {
    auto n = x.read(piece.data(), kPiece);
    if (!n) return n.error();
    if (*n == 0) break;
    if (!started) {
      // Announced with the first piece, so an empty body never calls on_start.
      started = true;
      if (handlers.on_start) handlers.on_start(length);
    }
    // The view points into the reused buffer and holds only during the call. A handler returning
    // false ends the transfer.
    if (handlers.on_piece && !handlers.on_piece(std::string_view(piece.data(), *n))) {
      return make_error("Failure writing output to destination");
    }
  }
  return {};
}

}  // namespace quillon
