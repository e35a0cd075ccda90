/*
 * Checks that a Result holds either a value or an error with kind, message and code, and that ok()
 * tells which. Functions return a plain value or make_error(...), and both convert to the Result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/result.h"

namespace quillon {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(ErrorKind::Invalid, std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesTheValueOrTheErrorNeverBoth) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, 7);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.kind(), ErrorKind::Invalid);
  EXPECT_EQ(bad.message(), "not a digit: x");
  // The code is 0 when make_error is given none.
  EXPECT_EQ(bad.error().code, 0);
}

TEST(Result, AStatusErrorKeepsItsCode) {
  Result<std::string> refused = make_error(ErrorKind::Refused, "HTTP 404", 404);
  EXPECT_EQ(refused.kind(), ErrorKind::Refused);
  EXPECT_EQ(refused.error().code, 404);
  Result<std::string> plain = make_error("boom");
  // With a message alone the kind is Failed.
  EXPECT_EQ(plain.kind(), ErrorKind::Failed);
}

TEST(Result, MoveOnlyValuesMoveOut) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  // value() on an rvalue hands over the pointer; a unique_ptr could not be copied out.
  std::unique_ptr<int> owned = std::move(r).value();
  EXPECT_EQ(*owned, 5);
}

TEST(Result, AValueOfTypeBoolIsNotTheOutcome) {
  // ok() and the bool conversion report success, so the stored bool must be read with *.
  Result<bool> no = false;
  EXPECT_TRUE(no.ok()) << "a false value is still a success";
  EXPECT_FALSE(*no);
}

TEST(ResultVoid, SuccessUnlessAnErrorWasGiven) {
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> lost = make_error(ErrorKind::AccessLost, "monitor set-up changed");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.kind(), ErrorKind::AccessLost);
  EXPECT_EQ(lost.message(), "monitor set-up changed");
}

}  // namespace
}  // namespace quillon
