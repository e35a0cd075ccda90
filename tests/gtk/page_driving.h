#pragma once
// Driving the GTK shell's pages from a test: the main loop is pumped by hand
// while waiting, since the test owns the thread the web views live on.
#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace quillon {

inline bool pump_main_loop_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// The script's value as JSON text.
inline std::string page_js(GtkWebShell& shell, const std::string& label, const std::string& script) {
  return shell.eval_for_result(label, script).value_or("<no result>");
}

}  // namespace quillon
