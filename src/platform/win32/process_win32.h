#pragma once
// Starting programs and finding the running one on Windows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace quillon {

// One argument written so that the C runtime and CommandLineToArgvW read it
// back unchanged: quoted when it is empty or holds blanks or quotes, with
// backslashes doubled only where a quote follows them.
std::wstring quote_argument(std::wstring_view arg);

// The command line CreateProcessW is given: the program in quotes, then each
// argument quoted as above.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

class Win32ProcessControl : public ProcessControl {
 public:
  std::optional<std::string> executable_path() const override;
  // A bare name is looked up much as CreateProcessW would (this program's
  // folder, the current one, the system folders, then PATH; ".exe" added).
  Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) override;
  // A running executable's file cannot be replaced: the update batch swaps it after exit.
  bool replaces_running_executable() const override { return false; }
  // In the OEM code page; a character it lacks becomes "?".
  std::string batch_file_bytes(const std::string& text) const override;
};

}  // namespace quillon
