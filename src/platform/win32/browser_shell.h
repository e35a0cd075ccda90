#pragma once
// The Windows desktop app's windows: each is an app-mode window of the
// system's Microsoft Edge showing the page the loopback bridge serves. The
// window records of the virtual shell stay the program's own view; every
// window call is also carried out on the browser's window through Win32 once
// that window has appeared.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/virtual_shell.h"

namespace quillon {

struct BrowserShellOptions {
  std::string browser;         // the browser's executable
  std::string profile_folder;  // each window gets a browser profile below it
  std::optional<std::string> resource_dir;
};

class BrowserWebShell : public VirtualWebShell {
 public:
  explicit BrowserWebShell(BrowserShellOptions options);
  ~BrowserWebShell() override;

  // Opens the windows created so far, and from now on each one as it is
  // created, at `base_url` + "/" + page + "?token=" + token.
  void serve(const std::string& base_url, const std::string& token);
  // Called from the watcher thread when the user closed a window's browser
  // window (the program did not).
  void set_closed_by_user_handler(std::function<void(const std::string& label)> handler);

  void exit(int status) override;

 protected:
  Result<void> close_impl(VirtualWindow& window) override;
  Result<void> show_impl(VirtualWindow& window) override;
  Result<void> hide_impl(VirtualWindow& window) override;
  Result<void> minimize_impl(VirtualWindow& window) override;
  Result<void> focus_impl(VirtualWindow& window) override;
  Result<void> set_size_impl(VirtualWindow& window, Size inner) override;
  Result<void> set_position_impl(VirtualWindow& window, Point outer) override;
  Result<void> set_always_on_top_impl(VirtualWindow& window, bool on_top) override;
  Result<void> set_opacity_impl(VirtualWindow& window, double opacity) override;
  Result<void> start_drag_impl(VirtualWindow& window) override;
  std::optional<Point> outer_position_impl(VirtualWindow& window) override;
  std::optional<Size> outer_size_impl(VirtualWindow& window) override;
  std::optional<bool> is_visible_impl(VirtualWindow& window) override;
  std::optional<bool> is_minimized_impl(VirtualWindow& window) override;

 private:
  struct Browser;  // the process and its window, once found

  // With the shell's lock held.
  void launch(const VirtualWindow& window);
  void* window_of(const std::string& label);
  void apply(const VirtualWindow& window, void* hwnd);
  void watch(std::stop_token stop);

  BrowserShellOptions options_;
  std::string base_url_, token_;  // under the shell's lock
  std::map<std::string, std::unique_ptr<Browser>> browsers_;  // under the shell's lock
  std::function<void(const std::string&)> closed_by_user_;
  void* job_ = nullptr;  // ends the browsers with this process, however it ends
  std::jthread watcher_;
};

// The browser to use: QUILLON_BROWSER when set, else Microsoft Edge where
// Windows registers it or installs it by default. Nothing when none is there.
std::optional<std::string> find_browser(const Environment& env);

}  // namespace quillon
