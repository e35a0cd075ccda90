#pragma once
// Starting programs and finding the running one, for the self-updater.
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillon {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Full path of the running executable, when it can be found.
  virtual std::optional<std::string> executable_path() const = 0;
  // Starts `program` with `args` (no shell involved), detached from this
  // process so that it outlives it. A program that is not there fails as NotFound.
  virtual Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) = 0;
  // True where a running executable's file can be replaced by a rename (POSIX):
  // updates are then installed in place and a restart starts the executable
  // again. False where a helper batch file must do the swap after exit.
  virtual bool replaces_running_executable() const = 0;
  // The bytes of a batch file holding `text` (UTF-8) as the system's command
  // interpreter reads them: Windows' cmd reads the OEM code page.
  virtual std::string batch_file_bytes(const std::string& text) const { return text; }
};

}  // namespace quillon
