#pragma once
// A result read as the text of its failure, so a test can compare it in one
// expectation.
#include <optional>
#include <string>

#include "common/result.h"

namespace quillon::testing {

// Nothing when it succeeded.
template <class T>
std::optional<std::string> failure_text(const Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.message();
}

// The failure's text, "" when it succeeded.
template <class T>
std::string failure_message(const Result<T>& result) {
  return result.ok() ? std::string() : result.message();
}

}  // namespace quillon::testing
