#pragma once
// The desktop web-view shell: GTK 3 windows holding WebKitGTK views that show
// the embedded pages. Every GTK call happens on the thread that created the
// shell (the GTK main thread); calls from other threads are handed to it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "common/dispatcher.h"
#include "platform/web_shell_base.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quillon {

// Opens the display; false when there is none.
bool gtk_shell_init();

// Script injected at document start: gives the page invoke() and listen().
extern const char* const kNativeBridgeScript;

struct GtkShellWindow {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

class GtkWebShell : public WebShellBase<GtkShellWindow>, public WindowIcons {
 public:
  struct Options {
    std::string temp_dir;                     // pictures the pages show
    std::optional<std::string> resource_dir;  // game data beside the program
  };
  // Answers through `reply`, at once or later from any thread.
  using CommandHandler = std::function<void(const std::string& command, const Json& args, Reply reply)>;

  explicit GtkWebShell(Options options);
  ~GtkWebShell() override;
  GtkWebShell(const GtkWebShell&) = delete;
  GtkWebShell& operator=(const GtkWebShell&) = delete;

  // Page calls go here, on the GTK main thread, one at a time; a reply that
  // comes later reaches the page through the main loop.
  void set_command_handler(CommandHandler handler);
  // Replaces the default end of exit() (leaving the main loop); tests use it.
  void set_exit_handler(std::function<void(int)> handler);

  // Runs the GTK main loop until exit() or the last window closes; the exit status.
  int run();

  // Evaluates a script in a window and waits (running the main loop) for its
  // value as JSON text; for tests and diagnostics. Main thread only.
  std::optional<std::string> eval_for_result(const std::string& label, const std::string& script,
                                             int timeout_ms = 10000);
  // The window's X11 window id, 0 when it is not realised; for tests.
  unsigned long x11_window_id(const std::string& label);

  std::optional<std::string> resource_dir() override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int status) override;

  Result<void> set_small_icon_from_file(const std::string& label, const std::string& path) override;

  // Used by the C callbacks.
  using Window = GtkShellWindow;
  // Turns a page's message into a call of the handler; `answer` gets the reply
  // text for the page, on whichever thread the reply came.
  void handle_call(const std::string& message, std::function<void(std::string)> answer);
  void window_destroyed(GtkWidget* window);
  const Options& options() const { return options_; }

 protected:
  bool run_on_shell_thread(std::function<void()> task) override;
  Result<void> create_window_impl(const WindowSpec& desc, Window& window) override;
  Result<void> close_impl(Window& window) override;
  void last_window_closed_impl() override;
  Result<void> eval_impl(Window& window, const std::string& script) override;
  Result<void> show_impl(Window& window) override;
  Result<void> hide_impl(Window& window) override;
  Result<void> minimize_impl(Window& window) override;
  Result<void> focus_impl(Window& window) override;
  Result<void> set_size_impl(Window& window, Size inner) override;
  Result<void> set_position_impl(Window& window, Point outer) override;
  Result<void> set_always_on_top_impl(Window& window, bool on_top) override;
  Result<void> set_opacity_impl(Window& window, double opacity) override;
  Result<void> start_drag_impl(Window& window) override;
  std::optional<Point> outer_position_impl(Window& window) override;
  std::optional<Size> inner_size_impl(Window& window) override;
  std::optional<Size> outer_size_impl(Window& window) override;
  std::optional<bool> is_visible_impl(Window& window) override;
  std::optional<bool> is_minimized_impl(Window& window) override;

 private:
  Options options_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  CommandHandler handler_;
  std::function<void(int)> exit_handler_;
  int exit_status_ = 0;
  bool exiting_ = false;
};

}  // namespace quillon
