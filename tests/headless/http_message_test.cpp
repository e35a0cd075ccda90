/*
 * Feeds request texts to an incremental HTTP request parser and compares its state, result fields
 * or refusal status with expected values. The two table tests run each text through feed() twice,
 * in one piece and byte by byte, so an outcome that depends on read boundaries shows up. A parser
 * moves from Head to Done or Failed, and take() hands over the finished request and readies the
 * parser for the next one. The last tests check header lookup on a request and the exact text
 * produced for responses.
 */
#include "platform/http_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillon {
namespace {

using State = HttpRequestParser::State;

// Small enough for one oversized header to pass it, yet larger than the head of each request that
// is expected to parse.
constexpr std::size_t kMaxHead = 256;
// The tables probe both sides of this limit: 16 body bytes are accepted, 17 are refused with 413.
constexpr std::size_t kMaxBody = 16;

struct Fed {
  HttpRequestParser parser{kMaxHead, kMaxBody};
  std::size_t used = 0;
};

// Whole, or one byte at a time: the parser must not care where reads split.
void feed(Fed& f, const std::string& text, bool bytewise) {
  if (!bytewise) {
    // The return value is the number of bytes consumed, which may be less than was offered when a
    // request ends inside the text.
    f.used = f.parser.feed(text);
    return;
  }
  for (char c : text) {
    // Without this stop, bytes after the end of a request or after an error would still be
    // offered, and the count in used would no longer mark where the parser finished.
    if (f.parser.state() == State::Done || f.parser.state() == State::Failed) break;
    // The view points at the loop variable, which is gone after this iteration, so the parser has
    // to copy whatever it keeps between calls.
    f.used += f.parser.feed(std::string_view(&c, 1));
  }
}

TEST(HttpRequestParser, ReadsRequestsWhateverTheReadSizes) {
  struct Case {
    const char* name;
    std::string text;
    std::string method, path, query, body;
    bool keep_alive;
  };
  // In the chunked case the sizes are hexadecimal: 5 covers "hello" and A covers ten bytes, a
  // space and nine digits. The body is 15 bytes, under the cap, and neither the extension nor the
  // trailer becomes part of it.
  const Case cases[] = {
      {"get with query", "GET /a/b.js?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a/b.js", "x=1&y", "", true},
      {"sized body", "POST /invoke/x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "POST", "/invoke/x", "", "hello", true},
      {"chunked with extension and trailer",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;e=1\r\nhello\r\nA\r\n 012345678\r\n0\r\nT: 1\r\n\r\n",
       "POST", "/p", "", "hello 012345678", true},
      {"leading empty line tolerated", "\r\nGET / HTTP/1.1\r\n\r\n", "GET", "/", "", "", true},
      {"1.0 closes", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "", "", false},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", "", "", true},
      {"1.1 close", "GET / HTTP/1.1\r\nconnection: upgrade, close\r\n\r\n", "GET", "/", "", "", false},
      {"body exactly at the cap", "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\n0123456789abcdef", "POST", "/", "",
       "0123456789abcdef", true},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      Fed f;
      feed(f, c.text, bytewise);
      ASSERT_EQ(f.parser.state(), State::Done) << c.name << " bytewise=" << bytewise << ": " << f.parser.error();
      // Equality shows that the tolerated leading empty line and the chunked trailer count as
      // consumed and that nothing is left over to be mistaken for a next request.
      EXPECT_EQ(f.used, c.text.size()) << c.name;
      // Read before take(), which resets the parser to Head.
      EXPECT_EQ(f.parser.keep_alive(), c.keep_alive) << c.name;
      HttpServerRequest r = f.parser.take();
      EXPECT_EQ(r.method, c.method) << c.name;
      EXPECT_EQ(r.path, c.path) << c.name;
      EXPECT_EQ(r.query, c.query) << c.name;
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
}

TEST(HttpRequestParser, RefusesMalformedAndOversizedRequests) {
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  // 3 + 256 + 2 = 261 bytes, so this line alone exceeds the 256-byte head limit, with or without
  // the empty line that ends a head.
  const std::string big_header = "X: " + std::string(kMaxHead, 'a') + "\r\n";
  // Sizes are judged before the data arrives: the 17-byte case sends no body, and the chunked one
  // fails at the size line "9", since 8 + 9 = 17. The twenty-digit length does not fit in 64 bits
  // and counts as malformed (400), not as too large (413).
  const Case cases[] = {
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"not HTTP", "GET / FTP/1.1\r\n\r\n", 400},
      {"missing target", "GET HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"length and chunked together", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"other transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"sized body over the cap", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"chunked body over the cap", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n9\r\n", 413},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", 400},
      {"head over the cap", "GET / HTTP/1.1\r\n" + big_header + "\r\n", 431},
      {"head over the cap without end", "GET / HTTP/1.1\r\n" + big_header, 431},
      {"unknown expectation", "POST / HTTP/1.1\r\nExpect: teapot\r\nContent-Length: 1\r\n\r\nx", 417},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      Fed f;
      feed(f, c.text, bytewise);
      // An EXPECT, unlike an ASSERT, lets the remaining cases run after a mismatch. The consumed
      // count is left unchecked here.
      EXPECT_EQ(f.parser.state(), State::Failed) << c.name << " bytewise=" << bytewise;
      EXPECT_EQ(f.parser.error_status(), c.status) << c.name << " bytewise=" << bytewise << ": " << f.parser.error();
    }
  }
}

TEST(HttpRequestParser, StopsAtTheEndOfARequestSoPipelinedOnesFollow) {
  const std::string first = "POST /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "GET /two HTTP/1.1\r\n\r\n";
  const std::string both = first + second;
  HttpRequestParser p(kMaxHead, kMaxBody);
  // Both requests are offered, but only the 44 bytes of the first are consumed. The caller keeps
  // the other 21 and must offer them again after take().
  ASSERT_EQ(p.feed(both), first.size());
  EXPECT_EQ(p.take().body, "abc");
  EXPECT_EQ(p.state(), State::Head);
  // No byte of the second request was held back inside the parser, so it counts as not started.
  EXPECT_FALSE(p.started());
  ASSERT_EQ(p.feed(std::string_view(both).substr(first.size())), second.size());
  ASSERT_EQ(p.state(), State::Done);
  EXPECT_EQ(p.take().path, "/two");
}

TEST(HttpRequestParser, AsksForContinueOnlyBeforeTheBody) {
  HttpRequestParser p(kMaxHead, kMaxBody);
  p.feed("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_TRUE(p.wants_continue());
  // Once a body byte has arrived the client is evidently no longer waiting, so an interim answer
  // would be pointless.
  p.feed("a");
  EXPECT_FALSE(p.wants_continue());
  p.feed("b");
  EXPECT_EQ(p.state(), State::Done);

  HttpRequestParser plain(kMaxHead, kMaxBody);
  plain.feed("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
  EXPECT_FALSE(plain.wants_continue());
}

TEST(HttpServerRequest, HeaderLookupIgnoresCase) {
  HttpServerRequest r;
  // Two entries differ only in case; the lookup returns the first, "a".
  r.headers = {{"X-Quillon-Token", "a"}, {"x-quillon-token", "b"}, {"Host", "h"}};
  EXPECT_EQ(r.header("x-QUILLON-token"), "a");
  EXPECT_EQ(r.header("host"), "h");
  EXPECT_EQ(r.header("Cookie"), "");
  // header() gives an empty string for a missing name, so has_header() is what tells missing from
  // empty.
  EXPECT_FALSE(r.has_header("Cookie"));
}

TEST(HttpResponseText, CarriesLengthAndConnectionAndLeavesHeadBodiesOut) {
  HttpServerResponse r{404, {{"Content-Type", "text/plain"}}, "not found"};
  EXPECT_EQ(response_text(r, true),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\n"
            "not found");
  // With the third argument set the body is dropped, but Content-Length still says 9, the size the
  // body would have had.
  EXPECT_EQ(response_text(r, false, true),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n");
  // A stream's size is unknown when its head is written, so no length may be promised.
  EXPECT_THAT(stream_head_text(HttpServerResponse{200, {}, ""}), ::testing::Not(::testing::HasSubstr("Content-Length")));
}

}  // namespace
}  // namespace quillon
