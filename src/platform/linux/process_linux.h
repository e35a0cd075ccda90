#pragma once
#include "platform/process.h"

namespace quillon {

class LinuxProcessControl : public ProcessControl {
 public:
  std::optional<std::string> executable_path() const override;
  bool start_detached(const std::string& program, const std::vector<std::string>& args) override;
  bool replaces_running_executable() const override { return true; }
};

}  // namespace quillon
