#pragma once
#include <chrono>
#include <optional>

#include "platform/platform.h"

namespace quillon {

class LinuxEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::string> executable_dir() const override;
};

// GIO's default handler for the URL's scheme.
class GioUrlOpener : public UrlOpener {
 public:
  void open_url(const std::string& url) override;
};

}  // namespace quillon

namespace quillon {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that wait_for_termination_signal() receives them.
void block_termination_signals();
// Waits for SIGINT or SIGTERM; returns the signal number.
int wait_for_termination_signal();
// The same, for at most `limit`: nothing when none came.
std::optional<int> wait_for_termination_signal(std::chrono::milliseconds limit);

}  // namespace quillon
