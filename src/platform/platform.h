#pragma once
// What the back end needs from the operating system and from the web-view
// shell, as small interfaces. Real implementations live in platform/<name>/,
// test doubles in platform/fake/. Nothing outside platform/ includes an OS header.
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/screen.h"
#include "platform/keyboard.h"
#include "platform/overlay.h"
#include "platform/window_icon.h"
#include "platform/process.h"

namespace quillon {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Folder holding the running executable, when it can be found.
  virtual std::optional<std::string> executable_dir() const = 0;
};

// Per-user folders derived from the environment (APPDATA, TEMP and their fallbacks).
std::string appdata_folder(const Environment& env);
std::string temp_folder(const Environment& env);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the text to the desktop's default handler as one URL; never through a shell.
  virtual void open_url(const std::string& url) = 0;
};

struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool decorations = true;
  bool transparent = true;
  bool always_on_top = false;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

// The web-view shell: windows by label, events to every window, scripts in a
// window. A label that names no window fails as NotFound. Worker threads may call it; implementations marshal onto their own
// event-loop thread where they need to.
class WebShell {
 public:
  virtual ~WebShell() = default;

  virtual std::optional<std::string> resource_dir() = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;

  virtual bool has_window(const std::string& label) = 0;
  virtual Result<void> create_window(const WindowSpec& desc) = 0;
  virtual Result<void> eval(const std::string& label, const std::string& script) = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> hide(const std::string& label) = 0;
  virtual Result<void> minimize(const std::string& label) = 0;
  virtual Result<void> close(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> set_size(const std::string& label, Size inner) = 0;
  virtual Result<void> set_position(const std::string& label, Point outer) = 0;
  virtual Result<void> set_always_on_top(const std::string& label, bool on_top) = 0;
  // The whole window's opacity, 0..1; seen only where the desktop composites windows.
  virtual Result<void> set_opacity(const std::string& label, double opacity) = 0;
  virtual Result<void> start_drag(const std::string& label) = 0;
  virtual std::optional<Point> outer_position(const std::string& label) = 0;
  virtual std::optional<Size> inner_size(const std::string& label) = 0;
  virtual std::optional<Size> outer_size(const std::string& label) = 0;
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  virtual std::optional<bool> is_minimized(const std::string& label) = 0;

  // Ends the process with this status (after closing the windows).
  virtual void exit(int status) = 0;
};

}  // namespace quillon
