#pragma once
#include <string>

#include "platform/process.h"

namespace quillon {

// The path /proc/self/exe names. Once an update has been renamed over the
// running file, the kernel adds " (deleted)"; the path itself holds the new build.
std::string executable_path_from_link(std::string link);

class LinuxProcessControl : public ProcessControl {
 public:
  std::optional<std::string> executable_path() const override;
  Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) override;
  bool replaces_running_executable() const override { return true; }
};

}  // namespace quillon
