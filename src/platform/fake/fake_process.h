/*
 * Records program starts instead of making them, and answers the other process questions from
 * fields the test sets.
 */
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace quillon {

class FakeProcessControl : public ProcessControl {
 public:
  // These three fields are read without the mutex; set them before another thread uses the object.
  std::optional<std::string> exe_path;
  bool in_place = true;
  bool start_result = true;

  std::optional<std::string> executable_path() const override { return exe_path; }
  Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> l(mutex_);
    // Recorded before the result is decided, so a start that is told to fail is listed as well.
    started_.emplace_back(program, args);
    if (!start_result) return make_error(program + ": not started");
    return {};
  }
  bool replaces_running_executable() const override { return in_place; }

  std::vector<std::pair<std::string, std::vector<std::string>>> started() const {
    std::lock_guard<std::mutex> l(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> started_;
};

}  // namespace quillon
