/*
 * Turns request bytes into an HttpServerRequest and responses into text. feed() loops over the
 * input and gives each stretch to feed_head() or feed_body() according to state_. feed_head()
 * gathers bytes in head_ up to the blank line, then parse_head() fills request_ and chooses the
 * body framing, by length or in chunks. What an unfinished step needs is kept in members, so input
 * may be cut at any byte. The first error goes through fail(), after which feed() consumes
 * nothing. take() hands the request over and resets the parser.
 */
#include "platform/http_message.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quillon {
namespace {

// Longest chunk size line accepted, counting its extensions and the CRLF.
constexpr std::size_t kMaxChunkLine = 1024;

// ASCII letters only, so the result doesn't depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Strips spaces and tabs only; a stray CR or LF stays in the value for the caller to refuse. The
// result points into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only, no sign, no overflow.
bool parse_length(std::string_view s, std::uint64_t& out) {
  // Any 19 digits fit in 64 bits, while 20 might not. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool parse_hex(std::string_view s, std::uint64_t& out) {
  // Fifteen hex digits are 60 bits, so the sum below can't overflow.
  if (s.empty() || s.size() > 15) return false;
  out = 0;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    out = out * 16 + static_cast<std::uint64_t>(v);
  }
  return true;
}

// Does a comma-separated header value list `token`?
bool lists_token(std::string_view value, std::string_view token) {
  // Takes one element per pass: "keep-alive, Close" is compared as "keep-alive", then as "Close",
  // which matches "close".
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (same_text(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// The first match wins when a name is repeated. An absent header and an empty one both give "",
// and has_header() tells them apart.
std::string HttpServerRequest::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (same_text(h.name, name)) return h.value;
  }
  return "";
}

bool HttpServerRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) { return same_text(h.name, name); });
}

std::string_view http_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

HttpRequestParser::HttpRequestParser(std::size_t max_head, std::size_t max_body)
    : max_head_(max_head), max_body_(max_body) {}

// Turns false at the first body byte: a partial chunk size line shows in line_, a complete one in
// chunk_, and data in request_.body. A request without a body goes straight to Done, so it is
// never true there.
bool HttpRequestParser::wants_continue() const {
  return state_ == State::Body && expect_continue_ && request_.body.empty() && line_.empty() &&
         chunk_ == Chunk::Size;
}

void HttpRequestParser::fail(int status, std::string why) {
  state_ = State::Failed;
  error_status_ = status;
  error_ = std::move(why);
}

// Restores everything that belongs to one request; the two size caps stay.
void HttpRequestParser::reset() {
  state_ = State::Head;
  started_ = false;
  error_status_ = 0;
  error_.clear();
  head_.clear();
  request_ = HttpServerRequest{};
  keep_alive_ = true;
  expect_continue_ = false;
  chunked_ = false;
  body_left_ = 0;
  chunk_ = Chunk::Size;
  line_.clear();
  trailer_bytes_ = 0;
}

// Resets keep_alive_ to true as well, so read keep_alive() before calling this.
HttpServerRequest HttpRequestParser::take() {
  HttpServerRequest out = std::move(request_);
  reset();
  return out;
}

std::size_t HttpRequestParser::feed(std::string_view data) {
  std::size_t used = 0;
  while (used < data.size() && (state_ == State::Head || state_ == State::Body)) {
    std::string_view rest = data.substr(used);
    std::size_t n = state_ == State::Head ? feed_head(rest) : feed_body(rest);
    used += n;
    // Stops the loop when a step made no progress, which would otherwise repeat forever.
    if (n == 0 && state_ != State::Done) break;
  }
  return used;
}

std::size_t HttpRequestParser::feed_head(std::string_view data) {
  std::size_t used = 0;
  // Empty lines before a request line are tolerated (some clients end a body with an extra CRLF).
  if (head_.empty()) {
    while (used < data.size() && (data[used] == '\r' || data[used] == '\n')) ++used;
    if (used == data.size()) return used;
  }
  // Set only once a real byte has arrived, so skipped blank lines don't count as a begun request.
  started_ = true;
  // The blank line may be split between calls, so the search backs up three bytes. With 40 bytes
  // held that end in "\r\n\r", it starts at 37 and finds the end when "\n" arrives.
  const std::size_t search_from = head_.size() >= 3 ? head_.size() - 3 : 0;
  // One byte past the cap is enough to know the head is too large.
  const std::size_t take = std::min(data.size() - used, max_head_ + 1 - head_.size());
  head_.append(data.substr(used, take));
  const std::size_t end = head_.find("\r\n\r\n", search_from);
  // The cap includes the blank line. With a cap of 100, head_ can reach 101 bytes; an end at byte
  // 100 passes, one at byte 101 fails.
  if (end == std::string::npos || end + 4 > max_head_) {
    if (head_.size() > max_head_) fail(431, "request head too large");
    return used + take;
  }
  const std::size_t extra = head_.size() - (end + 4);  // bytes past the head: give them back
  head_.resize(end + 4);
  parse_head();
  return used + take - extra;
}

// Runs once per request, on a head_ that ends exactly at its blank line. It leaves state_ at Body,
// Done or Failed.
void HttpRequestParser::parse_head() {
  std::string_view text(head_);
  text.remove_suffix(4);
  std::size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);

  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are required. "GET /a?b=1 HTTP/1.1" has them at 3 and 10, giving the target
  // "/a?b=1", path "/a" and query "b=1".
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return fail(400, "malformed request line");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return fail(400, "malformed method");
  if (target.empty() || target.front() != '/') return fail(400, "malformed target");
  for (char c : target) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail(400, "malformed target");
  }
  if (version == "HTTP/1.1") {
    keep_alive_ = true;
  } else if (version == "HTTP/1.0") {
    keep_alive_ = false;
  } else if (version.rfind("HTTP/", 0) == 0) {
    return fail(505, "unsupported HTTP version");
  } else {
    return fail(400, "malformed request line");
  }
  request_.method = std::string(method);
  request_.target = std::string(target);
  std::size_t q = target.find('?');
  request_.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request_.query = std::string(target.substr(q + 1));

  while (!text.empty()) {
    eol = text.find("\r\n");
    line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
    std::size_t colon = line.find(':');
    // The token check also refuses an empty name, a space before the colon and a continuation line
    // that starts with a space.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return fail(400, "malformed header line");
    }
    std::string_view value = trim(line.substr(colon + 1));
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') return fail(400, "malformed header value");
    }
    request_.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  bool has_length = false;
  std::uint64_t length = 0;
  for (const HttpHeader& h : request_.headers) {
    if (same_text(h.name, "Content-Length")) {
      std::uint64_t v = 0;
      // Repeated lengths are accepted if they are equal as numbers; a list such as "5, 5" fails on
      // the comma.
      if (!parse_length(h.value, v) || (has_length && v != length)) return fail(400, "malformed Content-Length");
      has_length = true;
      length = v;
    } else if (same_text(h.name, "Transfer-Encoding")) {
      if (chunked_ || !same_text(trim(h.value), "chunked")) return fail(501, "unsupported Transfer-Encoding");
      chunked_ = true;
    } else if (same_text(h.name, "Connection")) {
      // Overrides the default set by the version. "close" wins over "keep-alive" within one value.
      if (lists_token(h.value, "close")) keep_alive_ = false;
      else if (lists_token(h.value, "keep-alive")) keep_alive_ = true;
    } else if (same_text(h.name, "Expect")) {
      if (!same_text(h.value, "100-continue")) return fail(417, "unsupported Expect");
      expect_continue_ = true;
    }
  }
  // Both framings at once is how requests get smuggled past proxies.
  if (chunked_ && has_length) return fail(400, "both Content-Length and Transfer-Encoding");
  if (has_length && length > max_body_) return fail(413, "request body too large");
  body_left_ = length;
  // With neither framing given, length is still 0 and the request is complete without a body.
  state_ = (chunked_ || length > 0) ? State::Body : State::Done;
}

std::size_t HttpRequestParser::feed_body(std::string_view data) {
  if (chunked_) return feed_chunked(data);
  // The minimum is taken in 64 bits, so the cast can't lose anything: the result is at most
  // data.size().
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, data.size()));
  request_.body.append(data.substr(0, n));
  body_left_ -= n;
  if (body_left_ == 0) state_ = State::Done;
  return n;
}

// Walks Size, Data, DataEnd and back to Size until a zero size leads to Trailer. For
// "3\r\nabc\r\n0\r\n\r\n", body_left_ becomes 3, "abc" is appended, its CRLF is checked, and the
// empty trailer line gives Done. Each break leaves the switch, not the loop.
std::size_t HttpRequestParser::feed_chunked(std::string_view data) {
  std::size_t used = 0;
  while (used < data.size() && state_ == State::Body) {
    switch (chunk_) {
      case Chunk::Size:
      case Chunk::Trailer: {
        std::size_t nl = data.find('\n', used);
        std::size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
        line_.append(data.substr(used, end - used));
        used = end;
        const std::size_t cap = chunk_ == Chunk::Size ? kMaxChunkLine : max_head_;
        // Checked before the line is complete, so an endless line can't grow line_ without bound.
        // Trailers are also capped by their total size.
        if (line_.size() > cap || (chunk_ == Chunk::Trailer && trailer_bytes_ + line_.size() > max_head_)) {
          fail(chunk_ == Chunk::Size ? 400 : 431, "chunk framing too long");
          return used;
        }
        // The line goes on in the next call; line_ keeps the part read so far.
        if (nl == std::string_view::npos) break;
        if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
          fail(400, "malformed chunk framing");
          return used;
        }
        // A view into line_, so line_ may be cleared only after the last use of it.
        std::string_view line(line_);
        line.remove_suffix(2);
        if (chunk_ == Chunk::Trailer) {
          // Trailer lines are counted and dropped; they don't reach request_.headers.
          trailer_bytes_ += line_.size();
          if (line.empty()) state_ = State::Done;
          line_.clear();
          break;
        }
        std::uint64_t size = 0;
        // Extensions after ";" are ignored: "1A;x=1" gives 26.
        if (!parse_hex(trim(line.substr(0, line.find(';'))), size)) {
          fail(400, "malformed chunk size");
          return used;
        }
        line_.clear();
        // Refuses the chunk before its data arrives. The body never exceeds max_body_, so the
        // subtraction can't wrap, as adding the size might. With a cap of 10 and 8 bytes held, a
        // size of 3 fails.
        if (size > max_body_ - request_.body.size()) {
          fail(413, "request body too large");
          return used;
        }
        body_left_ = size;
        chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
        break;
      }
      case Chunk::Data: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, data.size() - used));
        request_.body.append(data.substr(used, n));
        used += n;
        body_left_ -= n;
        if (body_left_ == 0) chunk_ = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd: {
        // Takes one byte at a time because the CRLF after the data may be split between calls.
        line_ += data[used++];
        if (line_.size() < 2) break;
        if (line_ != "\r\n") {
          fail(400, "malformed chunk framing");
          return used;
        }
        line_.clear();
        chunk_ = Chunk::Size;
        break;
      }
    }
  }
  return used;
}

namespace {

void append_status_and_headers(std::string& out, const HttpServerResponse& r) {
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  std::string_view reason = http_reason(r.status);
  out += reason.empty() ? std::string_view("Unknown") : reason;
  out += "\r\n";
  for (const HttpHeader& h : r.headers) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
}

}  // namespace

// Adds Content-Length and Connection itself, so response.headers should hold neither or they would
// be sent twice.
std::string response_text(const HttpServerResponse& response, bool keep_alive, bool head_only) {
  std::string out;
  out.reserve(128 + response.body.size());
  append_status_and_headers(out, response);
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head_only) out += response.body;
  return out;
}

// With no length given, closing the connection is what tells the client that the body has ended.
std::string stream_head_text(const HttpServerResponse& head) {
  std::string out;
  append_status_and_headers(out, head);
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace quillon
