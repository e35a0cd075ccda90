#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/locks.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"

namespace quillon {
namespace {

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
  integral_number["n"] = 3;
  EXPECT_TRUE(d.invoke("typed", integral_number, state).ok);
}

TEST_F(DispatcherFixture, BadArgumentsAreRejectedBeforeTheHandlerRuns) {
  struct Case {
    const char* key;
    Json value;  // null here means: remove the key
    const char* expected_fragment;
  };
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
    if (c.value.is_null()) {
      args.erase(c.key);
    } else {
      args[c.key] = c.value;
    }
    auto r = d.invoke("typed", args, state);
    EXPECT_FALSE(r.ok) << c.key;
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.expected_fragment)) << c.key;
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
    auto g = state.hero.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto r = d.invoke("poisoned", Json::object(), state);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quillon
