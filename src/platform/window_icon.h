#pragma once
// Setting a window's small (title bar / task list) icon from a picture file.
// A separate interface because only real desktop shells have one.
#include <string>

#include "common/result.h"

namespace quillon {

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // Loads the file as a picture and makes it the window's small icon. An
  // unknown window or a missing file fails as NotFound.
  virtual Result<void> set_small_icon_from_file(const std::string& label, const std::string& path) = 0;
};

}  // namespace quillon
