#pragma once
// Setting a window's small (title bar / task list) icon from a picture file.
// A separate interface because only real desktop shells have one.
#include <string>

namespace quillon {

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // True when the file loaded as a picture and became the window's small icon.
  virtual bool set_small_icon_from_file(const std::string& label, const std::string& path) = 0;
};

}  // namespace quillon
