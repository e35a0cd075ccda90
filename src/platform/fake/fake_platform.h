/*
 * Stands in for the environment and the URL opener with values a test sets or reads back.
 */
#pragma once
// Test doubles for the platform interfaces.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillon {

class FakeEnvironment : public Environment {
 public:
  // Not guarded by a lock, so fill it before other threads read it.
  std::map<std::string, std::string> vars;
  std::optional<std::string> exe_dir;

  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::string> executable_dir() const override { return exe_dir; }
};

class FakeUrlOpener : public UrlOpener {
 public:
  void open_url(const std::string& url) override;
  // Returns a copy, so later opens do not change it.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace quillon
