/*
 * Drives a command dispatcher through registered handlers and checks what comes back as a result
 * or an error text. Calls go in by name with JSON arguments, which are checked against the
 * declared types before a handler sees them. Plain commands answer on the calling thread, while
 * deferred and worker commands invoked asynchronously finish on another thread and hand their
 * result to a reply callback. A gate holds that thread still, and an awaited reply brings the
 * result and its thread id back to the test, so order and threads can be checked without sleeping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/locks.h"
#include "state/app_state.h"
#include "common/dispatcher.h"

namespace quillon {
namespace {

// gtest builds a new fixture for each test, so runs starts at 0 and commands added in one test are
// unknown in the next. The handler captures this and writes to runs and seen without a lock; the
// tests call "typed" through the synchronous invoke.
struct DispatcherFixture : ::testing::Test {
  AppState state;
  Dispatcher d;
  int runs = 0;
  Json seen;

  DispatcherFixture() {
    d.add("typed",
          {{"s", ArgType::String},
           {"b", ArgType::Boolean},
           {"i", ArgType::Integer},
           {"n", ArgType::Number},
           {"list", ArgType::StringList},
           {"opt", ArgType::String, true}},
          [this](AppState&, const Args& a) {
            ++runs;
            seen = Json{{"s", a.str("s")}, {"b", a.boolean("b")}, {"i", a.integer("i")}, {"n", a.number("n")},
                        {"list", a.strings("list")}, {"opt", a.opt_str("opt").value_or("<none>")}};
            return Json("done");
          });
  }

  Json valid() const {
    // The integer is 2^32 - 1, the largest value accepted, and opt is left out. Tests start from
    // this object and change one key, so a rejection can be traced to that key.
    return Json{{"s", "x"}, {"b", true}, {"i", 4294967295u}, {"n", -1.5}, {"list", {"a", "b"}}};
  }
};

TEST_F(DispatcherFixture, ValidArgumentsReachTheHandler) {
  auto r = d.invoke("typed", valid(), state);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "done");
  EXPECT_EQ(seen["i"], 4294967295u);
  EXPECT_EQ(seen["opt"], "<none>");

  Json with_null = valid();
  with_null["opt"] = nullptr;  // optional arguments may be null
  EXPECT_TRUE(d.invoke("typed", with_null, state).ok);
  Json extra = valid();
  extra["unrelated"] = 1;
  EXPECT_TRUE(d.invoke("typed", extra, state).ok);
  Json integral_number = valid();
  // A whole number is fine where a Number is declared. The reverse does not hold: the rejection
  // table below has 2.0 refused for an Integer.
  integral_number["n"] = 3;
  EXPECT_TRUE(d.invoke("typed", integral_number, state).ok);
}

TEST_F(DispatcherFixture, BadArgumentsAreRejectedBeforeTheHandlerRuns) {
  struct Case {
    const char* key;
    Json value;  // null here means: remove the key
    const char* expected_fragment;
  };
  // The integer rows sit around the accepted range: -1 is just below 0, and 4294967296 is one past
  // the 4294967295 that valid() passes. 2.0 is refused for its floating-point type, although its
  // value is whole.
  const Case cases[] = {
      {"s", nullptr, "command typed missing required key s"},
      {"s", 5, "invalid type: integer `5`, expected a string"},
      {"b", "true", "expected a boolean"},
      {"i", -1, "expected a non-negative 32-bit integer"},
      {"i", 4294967296ull, "expected a non-negative 32-bit integer"},
      {"i", 1.5, "expected a non-negative 32-bit integer"},
      {"i", 2.0, "expected a non-negative 32-bit integer"},
      {"n", "1", "expected a number"},
      {"list", Json::array({"a", 1}), "expected an array of strings"},
      {"list", "a", "expected an array of strings"},
      {"opt", 3, "expected a string"},
  };
  for (const Case& c : cases) {
    Json args = valid();
    // Null is the table's mark for removal, so an explicit null for a required key cannot be a row
    // here and is tried after the loop.
    if (c.value.is_null()) {
      args.erase(c.key);
    } else {
      args[c.key] = c.value;
    }
    auto r = d.invoke("typed", args, state);
    EXPECT_FALSE(r.ok) << c.key;
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.expected_fragment)) << c.key;
    // The backticks matter: the fragment for a missing key names both key and command without
    // them, so the full message has to quote them elsewhere as well.
    EXPECT_THAT(r.error, ::testing::HasSubstr(std::string("`") + c.key + "`")) << "names the key";
    EXPECT_THAT(r.error, ::testing::HasSubstr("`typed`")) << "names the command";
  }
  EXPECT_EQ(runs, 0);
  // A required argument given as null counts as missing.
  Json null_required = valid();
  null_required["s"] = nullptr;
  EXPECT_FALSE(d.invoke("typed", null_required, state).ok);
  // Arguments that are not an object at all.
  EXPECT_FALSE(d.invoke("typed", Json::array(), state).ok);
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherFixture, UnknownNamesAreRejectedExactly) {
  // Wrong case, a trailing blank, a prefix and an empty name: lookup neither folds case, trims nor
  // completes.
  for (const char* name : {"Typed", "typed ", "typ", ""}) {
    auto r = d.invoke(name, valid(), state);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("command ") + name + " not found");
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherFixture, HandlerFailuresBecomeErrorTexts) {
  d.add("fails", {}, [](AppState&, const Args&) -> Json { throw CommandError("Unknown element: x"); });
  d.add("poisoned", {}, [](AppState& st, const Args&) -> Json { return *st.hero.lock(); });
  EXPECT_EQ(d.invoke("fails", Json::object(), state).error, "Unknown element: x");

  try {
    // The guard has to live inside the try block. It is then destroyed while the exception
    // unwinds, which marks the lock as poisoned; the next lock() throws, and invoke turns that
    // into the error text.
    auto g = state.hero.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto r = d.invoke("poisoned", Json::object(), state);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
}

// Opened once by the test; continuations wait on it to stand for a silent service.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The predicate covers both spurious wakeups and an open() that came before the wait. Nothing
    // resets open_, so later waits pass straight through.
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A reply that can be awaited, with the thread it came on.
struct Awaited {
  // A promise can be moved but not copied; sharing it keeps the reply callable copyable. It also
  // keeps the promise alive for a late reply after this object is gone. It must be declared before
  // future, whose initializer uses it.
  std::shared_ptr<std::promise<std::pair<CommandResult, std::thread::id>>> promise =
      std::make_shared<std::promise<std::pair<CommandResult, std::thread::id>>>();
  std::future<std::pair<CommandResult, std::thread::id>> future = promise->get_future();

  Reply reply() {
    // set_value throws if called twice, so one Awaited serves a single reply.
    return [p = promise](CommandResult r) { p->set_value({std::move(r), std::this_thread::get_id()}); };
  }
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  std::pair<CommandResult, std::thread::id> get() {
    // The limit turns a lost reply into a test failure instead of a hang. A successful get()
    // consumes the future, so neither ready() nor get() may be called afterwards.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within 10 s";
      return {};
    }
    return future.get();
  }
};

TEST_F(DispatcherFixture, ContinuationRunsOnTheWorkerWhileQuickCommandsAnswer) {
  Gate gate;
  std::thread::id serial_thread, worker_thread;
  d.add_deferred("slow", {{"s", ArgType::String}}, [&](AppState&, const Args& a) -> Continuation {
    serial_thread = std::this_thread::get_id();
    // s is copied out of the arguments because the continuation runs after the handler has
    // returned. gate and worker_thread are locals of the test, captured by reference.
    return [&, s = a.str("s")] {
      worker_thread = std::this_thread::get_id();
      gate.wait();
      return Json(s + "!");
    };
  });
  d.add("quick", {}, [](AppState&, const Args&) { return Json(1); });

  Awaited slow;
  d.invoke_async("slow", Json{{"s", "x"}}, state, slow.reply());
  EXPECT_EQ(serial_thread, std::this_thread::get_id()) << "the handler's own body runs where it was called";
  EXPECT_FALSE(slow.ready());

  Awaited quick;
  // The slow continuation cannot finish while the gate is shut, so this reply shows that quick
  // commands do not queue behind it.
  d.invoke_async("quick", Json::object(), state, quick.reply());
  ASSERT_TRUE(quick.ready()) << "a quick command replies before invoke_async returns";
  EXPECT_EQ(quick.get().first.value, 1);
  EXPECT_EQ(d.invoke("quick", Json::object(), state).value, 1);

  gate.open();
  // Waiting for the reply also orders the threads: worker_thread was written before the promise
  // was set, so it may be read from here on.
  auto [result, reply_thread] = slow.get();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value, "x!");
  EXPECT_NE(worker_thread, std::this_thread::get_id());
  EXPECT_EQ(reply_thread, worker_thread);
}

TEST_F(DispatcherFixture, DeferredOutcomesAreTheSameSyncAndAsync) {
  int serial_runs = 0;
  // Builds a handler whose serial part counts itself and then either throws or returns body as the
  // continuation. The count goes up before the throw, so a refusal still counts as a run.
  auto deferred = [&](std::function<Json()> body, bool throw_in_serial = false) {
    return [&serial_runs, body, throw_in_serial](AppState&, const Args&) -> Continuation {
      ++serial_runs;
      if (throw_in_serial) throw CommandError("refused at once");
      return body;
    };
  };
  d.add_deferred("value", {}, deferred([] { return Json{{"ok", true}}; }));
  // A null body gives an empty continuation, which is expected to succeed with a null value.
  d.add_deferred("empty", {}, deferred(nullptr));
  d.add_deferred("serial_error", {}, deferred([] { return Json("never"); }, true));
  d.add_deferred("late_error", {}, deferred([]() -> Json { throw CommandError("Network error: timed out"); }));
  d.add_deferred("poisoned", {}, deferred([this]() -> Json { return *state.hero.lock(); }));
  // An int is not a std::exception and carries no message, so a fixed text is expected in its
  // place.
  d.add_deferred("strange_throw", {}, deferred([]() -> Json { throw 42; }));
  d.add_deferred("needs_arg", {{"hero", ArgType::String}}, deferred([] { return Json("never"); }));
  try {
    auto g = state.hero.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }

  struct Case {
    const char* name;
    bool ok;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {"value", true, Json{{"ok", true}}, ""},
      {"empty", true, nullptr, ""},
      {"serial_error", false, nullptr, "refused at once"},
      {"late_error", false, nullptr, "Network error: timed out"},
      {"poisoned", false, nullptr, kPoisonedLockText},
      {"strange_throw", false, nullptr, "the command failed"},
      {"needs_arg", false, nullptr, missing_arg_text("needs_arg", "hero")},
      {"no_such", false, nullptr, unknown_command_text("no_such")},
  };
  for (const Case& c : cases) {
    CommandResult sync = d.invoke(c.name, Json::object(), state);
    Awaited async;
    d.invoke_async(c.name, Json::object(), state, async.reply());
    CommandResult later = async.get().first;
    for (const CommandResult* r : {&sync, &later}) {
      EXPECT_EQ(r->ok, c.ok) << c.name;
      EXPECT_EQ(r->value, c.value) << c.name;
      EXPECT_EQ(r->error, c.error) << c.name;
    }
  }
  // Of the eight names, needs_arg fails the argument check and no_such is unknown. The other six
  // run their serial part once per synchronous and once per asynchronous call, 12 in all.
  EXPECT_EQ(serial_runs, 2 * 6) << "rejected calls never reach a handler";
}

TEST_F(DispatcherFixture, SyncInvokeRunsTheContinuationInline) {
  std::thread::id ran_on;
  // The whole handler is worker code here, yet a synchronous invoke still runs it on the caller's
  // thread. runs_on_worker is false both for a plain command and for an unregistered name.
  d.add_on_worker("net", {}, [&](AppState&, const Args&) {
    ran_on = std::this_thread::get_id();
    return Json("fetched");
  });
  EXPECT_TRUE(d.runs_on_worker("net"));
  EXPECT_FALSE(d.runs_on_worker("typed"));
  EXPECT_FALSE(d.runs_on_worker("missing"));
  EXPECT_EQ(d.invoke("net", Json::object(), state).value, "fetched");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherFixture, WorkerCommandsKeepTheirOrderAndOwnTheirArguments) {
  Gate gate;
  std::mutex m;
  std::vector<std::string> order;
  d.add_on_worker("first", {{"s", ArgType::String}}, [&](AppState&, const Args& a) {
    // The wait comes before m is taken. If the two commands ran in parallel, the second could
    // append first and the order check would show it.
    gate.wait();
    std::lock_guard<std::mutex> l(m);
    order.push_back("first " + a.str("s"));
    return Json(nullptr);
  });
  d.add_on_worker("second", {{"s", ArgType::String}, {"opt", ArgType::Boolean, true}}, [&](AppState&, const Args& a) {
    std::lock_guard<std::mutex> l(m);
    order.push_back("second " + a.str("s") + (a.opt_bool("opt").value_or(false) ? " opt" : ""));
    return Json(nullptr);
  });

  Awaited one, two;
  {
    // The caller's argument objects are gone before the worker reads them.
    auto args = std::make_unique<Json>(Json{{"s", "a"}});
    d.invoke_async("first", *args, state, one.reply());
    // Reassigning the pointer destroys the first Json while its handler is held at the gate. That
    // handler reads s after the gate opens, so "first a" can appear only if the dispatcher kept
    // its own arguments.
    args = std::make_unique<Json>(Json{{"s", "b"}, {"opt", true}});
    d.invoke_async("second", *args, state, two.reply());
  }
  EXPECT_FALSE(two.ready()) << "the second waits behind the first";
  gate.open();
  EXPECT_TRUE(one.get().first.ok);
  EXPECT_TRUE(two.get().first.ok);
  // order is read without m because both replies have arrived, and each push comes before its
  // reply.
  EXPECT_EQ(order, (std::vector<std::string>{"first a", "second b opt"}));
}

}  // namespace
}  // namespace quillon
