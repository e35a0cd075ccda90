/*
 * Tests the shared helpers for locks, JSON, logging and file access. The lock tests cover
 * poisoning after an exception and the order in which readers and writers get in. The JSON tests
 * run bad, deep and borderline input through both readers and check how numbers are written and
 * viewed. The log tests open a debug log, write through free functions and close it before reading
 * the file back, because the open log is shared by the whole process. The file tests check that an
 * atomic write replaces the target or leaves it alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/locks.h"
#include "common/log.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;

// The guard is destroyed while the exception leaves the inner block, and that is what marks the
// record. The value 2 was written before the throw and is not rolled back.
TEST(Locked, ExceptionInsideCriticalSectionPoisonsLaterUsers) {
  Locked<int> value(1);
  EXPECT_THROW(
      {
        auto g = value.lock();
        *g = 2;
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  try {
    value.lock();
    FAIL() << "lock() must refuse a poisoned record";
  } catch (const PoisonedLock& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
  // Workers still reach the record, with the change that was made before the failure.
  EXPECT_EQ(*value.lock_ignoring_poison(), 2);
}

// The guard in the destructor is taken and released while an exception is already in flight.
// Asking merely whether one is active would poison the record; what counts is whether an exception
// began while the guard was held.
TEST(Locked, NormalExitDoesNotPoisonEvenWhileAnotherExceptionIsInFlight) {
  Locked<int> value(0);
  try {
    struct Cleanup {
      Locked<int>& v;
      ~Cleanup() { *v.lock() = 5; }  // runs during unwinding of an unrelated exception
    } cleanup{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock(), 5);
}

TEST(RwLocked, WaitingWriterGoesBeforeNewReaders) {
  RwLocked<std::vector<int>> record;
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> l(order_mutex);
    order.push_back(what);
  };

  // Held through a pointer so that the test can release this read lock at a chosen moment with
  // reset().
  auto first_reader = std::make_unique<RwLocked<std::vector<int>>::ReadGuard>(record.read());
  std::thread writer([&] {
    // The note is made while the write lock is held, so the order list shows who got the lock
    // first and not who finished first.
    auto w = record.write();
    note("writer");
  });
  while (record.waiting_writers() == 0) std::this_thread::yield();

  std::atomic<bool> reader_started{false};
  // Started only once the writer is seen waiting, so this reader is sure to come after it.
  std::thread late_reader([&] {
    reader_started = true;
    auto r = record.read();
    note("late reader");
  });
  while (!reader_started) std::this_thread::yield();
  // The flag is set before read() is called, so this gives the thread time to reach the lock. If
  // it is slower than that, the writer is still queued ahead of it and the expected order holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> l(order_mutex);
    EXPECT_TRUE(order.empty()) << "nobody may get in while the first reader holds the lock";
  }
  first_reader.reset();
  writer.join();
  late_reader.join();
  EXPECT_THAT(order, ::testing::ElementsAre("writer", "late reader"));
}

TEST(RwLocked, ReadersShareTheLock) {
  RwLocked<int> record(7);
  auto a = record.read();
  auto b = record.read();  // would deadlock if readers excluded each other
  EXPECT_EQ(*a + *b, 14);
}

TEST(StrictJson, RejectsWhatALenientReaderWouldAccept) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a": 1})", true},
      {"  \n{\"a\": [1, 2]}\t\n ", true},
      {R"({"a": 1, "a": 2})", false},
      {R"({"outer": {"b": 1, "b": 1}})", false},
      {R"([{"b": 1}, {"b": 2}])", true},  // the same key in sibling objects is fine
      {R"({"a": 1} x)", false},
      {R"({"a": 1}{"b": 2})", false},
      {"", false},
      {R"({"a": )", false},
      {"\"\xff\"", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    std::string error;
    auto v = parse_json_strict(c.text, &error);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  std::string error;
  parse_json_strict(R"({"hotkey": "1", "hotkey": "2"})", &error);
  EXPECT_THAT(error, ::testing::HasSubstr("hotkey"));
}

// Alternates arrays and objects so that both kinds count towards the depth: nested(3) gives
// [{"k":[1]}]. The closing loop goes backwards with the same even and odd rule, so each bracket
// meets its partner.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += (i % 2 == 0) ? "[" : "{\"k\":";
  s += inner;
  // Compares before it decrements, so the unsigned index runs from depth - 1 down to 0 and the
  // loop ends without using a wrapped value.
  for (std::size_t i = depth; i-- > 0;) s += (i % 2 == 0) ? "]" : "}";
  return s;
}

TEST(JsonDepth, BothReadersRefuseDeepNestingWithoutBuildingIt) {
  using Reader = std::optional<Json> (*)(std::string_view, std::string*);
  for (Reader read : {Reader(&parse_json), Reader(&parse_json_strict)}) {
    std::string error;
    auto at_limit = read(nested(kMaxJsonDepth), &error);
    ASSERT_TRUE(at_limit.has_value()) << error;
    // Writing the value back must give the same text, which shows that nothing was cut off at the
    // limit.
    EXPECT_EQ(dump_json(*at_limit), nested(kMaxJsonDepth));
    EXPECT_FALSE(read(nested(kMaxJsonDepth + 1), &error).has_value());
    EXPECT_EQ(error, kJsonTooDeep);
    // What a hostile service sends: deep enough to overflow any recursive walk.
    error.clear();
    EXPECT_FALSE(read("{\"configs\": " + std::string(100000, '[') + std::string(100000, ']') + "}", &error));
    EXPECT_EQ(error, kJsonTooDeep);
    // Unclosed: refused for depth before the missing ends are noticed.
    EXPECT_FALSE(read(std::string(200000, '['), &error));
    EXPECT_EQ(error, kJsonTooDeep);
  }
  // Wide is not deep.
  std::string wide = "[";
  // Ten thousand empty arrays side by side nest just two levels deep.
  for (int i = 0; i < 10000; ++i) wide += (i ? ",[]" : "[]");
  EXPECT_TRUE(parse_json(wide + "]").has_value());
}

TEST(PlainJson, RefusesARepeatedKeyAndErrorsCarryTheParserText) {
  std::string error;
  EXPECT_FALSE(parse_json(R"({"a": 1, "a": 2})", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("duplicate field `a`"));
  EXPECT_FALSE(parse_json("{\"a\": }", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("parse error"));
  EXPECT_FALSE(parse_json("[1] [2]", &error));
  EXPECT_FALSE(parse_json("", &error));
}

TEST(JsonNumbers, Float32TextIsShortestAndReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  // The text is the shortest that reads back as the same float. Going through double would turn
  // 0.1f into 0.10000000149011612. Whole numbers keep their ".0" and so stay floats for a JSON
  // reader.
  const Case cases[] = {{0.75f, "0.75"}, {0.1f, "0.1"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {-2.5f, "-2.5"},
                        {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e+38"}};
  for (const Case& c : cases) {
    EXPECT_EQ(float32_text(c.value), c.text);
    EXPECT_EQ(std::strtof(float32_text(c.value).c_str(), nullptr), c.value);
  }
  OrderedJson obj;
  obj["o"] = float32_json(0.1f);
  // JSON has no way to write infinity, so it becomes null.
  obj["n"] = float32_json(std::numeric_limits<float>::infinity());
  EXPECT_EQ(dump_json(obj), R"({"o":0.1,"n":null})");
}

TEST(JsonNumbers, IntegerViewsRefuseFloatsAndOutOfRange) {
  EXPECT_EQ(json_unsigned(Json::parse("5")), 5u);
  EXPECT_EQ(json_unsigned(Json::parse("5.0")), std::nullopt);
  EXPECT_EQ(json_unsigned(Json::parse("-1")), std::nullopt);
  // The largest unsigned 64-bit value still fits. In the signed view, 9223372036854775808 is one
  // past the maximum and is refused instead of wrapping to a negative number.
  EXPECT_EQ(json_unsigned(Json::parse("18446744073709551615")), 18446744073709551615ull);
  EXPECT_EQ(json_signed(Json::parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(json_signed(Json::parse("9223372036854775808")), std::nullopt);
}

TEST(DebugLog, FileLinesCarryTheMillisecondPrefixAndStartTruncates) {
  TempDir dir;
  const std::string path = dir.file("debug.log");
  dir.write("debug.log", "old run\n");
  ASSERT_TRUE(open_debug_log(path));
  ::testing::internal::CaptureStderr();
  log_line("[test] hello");
  console_line("[test] console only");
  const std::string err = ::testing::internal::GetCapturedStderr();
  close_debug_log();

  EXPECT_EQ(err, "[test] hello\n[test] console only\n");
  const std::string file = dir.read("debug.log");
  // regex_match has to match the whole file, so a leftover "old run" line or the console-only line
  // would fail it.
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\[(\d{13})\] \[test\] hello\n)"))) << file;
}

TEST(DebugLog, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  ASSERT_TRUE(open_debug_log(dir.file("debug.log")));
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_line("[t" + std::to_string(t) + "] " + std::string(100, char('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStderr();
  close_debug_log();

  std::istringstream lines(dir.read("debug.log"));
  std::string line;
  int count = 0;
  // The back-reference asks for the same letter 99 more times, 100 in all, so a line mixed from
  // two threads does not match.
  const std::regex shape(R"(\[\d+\] \[t([0-3])\] ([a-d])\2{99})");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 800);
}

TEST(DebugLog, ControlCharactersAreEscapedSoEveryMessageStaysOneLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The text with a zero byte is given its length, 3 + 1 + 4 = 8, because a plain literal would
  // end at the zero. Backslashes, quotes and UTF-8 bytes pass unchanged; control characters and
  // 0x7f are escaped.
  const Case cases[] = {
      {"[UPD] server=v9\n[UPD] forged", "[UPD] server=v9\\n[UPD] forged"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"cr\rtab\tesc\x1b[31mdel\x7f", "cr\\rtab\\tesc\\x1b[31mdel\\x7f"},
      {"plain C:\\path \"q\" \xC3\xA9 \xE2\x86\x92 ~", "plain C:\\path \"q\" \xC3\xA9 \xE2\x86\x92 ~"},
      {"", ""},
  };
  TempDir dir;
  ASSERT_TRUE(open_debug_log(dir.file("debug.log")));
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    log_line(c.in);
    console_line(c.in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out + "\n" + c.out + "\n");
  }
  close_debug_log();
  std::istringstream lines(dir.read("debug.log"));
  std::string line;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    // The file puts a time prefix first, so only the end of the line is compared. Even the empty
    // message must leave a line longer than itself.
    EXPECT_TRUE(line.size() > c.out.size() && line.compare(line.size() - c.out.size(), c.out.size(), c.out) == 0)
        << line;
  }
  // Five messages give five lines, which also shows that console_line wrote nothing to the file.
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(DebugLog, UnopenableFileStillLogsToStandardError) {
  EXPECT_FALSE(open_debug_log("/nonexistent-folder/for/sure/debug.log"));
  ::testing::internal::CaptureStderr();
  log_line("[test] still here");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[test] still here\n");
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporaries) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // The first text is the longer one, so overwriting in place without truncating would leave its
  // tail behind "second".
  ASSERT_TRUE(write_file_atomic(path, "first version, rather long"));
  ASSERT_TRUE(write_file_atomic(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.str())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("target");
  std::filesystem::create_directory(path);  // a folder where the file should go: rename must fail
  EXPECT_FALSE(write_file_atomic(path, "x"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // Missing parent folders are not created; the write just fails.
  EXPECT_FALSE(write_file_atomic(dir.file("missing/folder/file"), "x"));
  EXPECT_EQ(read_file(dir.file("missing/folder/file")), std::nullopt);
  EXPECT_EQ(read_file(dir.str()), std::nullopt);  // a folder is not a readable file
}

}  // namespace
}  // namespace quillon
