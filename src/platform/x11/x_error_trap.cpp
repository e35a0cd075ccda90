#include "platform/x11/x_error_trap.h"

#include <X11/Xlib.h>

#include <mutex>

namespace quillon {
namespace {

thread_local int* t_error_slot = nullptr;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (t_error_slot != nullptr) {
    *t_error_slot = e->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(d, e) : 0;
}

// Once per process: installing twice would make the handler its own
// predecessor and recurse on the first error nobody traps.
void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

}  // namespace

XErrorTrap::XErrorTrap() : outer_(t_error_slot) {
  install_error_handler();
  t_error_slot = &code_;
}

XErrorTrap::~XErrorTrap() { t_error_slot = outer_; }

int catching_x_errors(Display* d, const std::function<void()>& f) {
  XErrorTrap trap;
  f();
  XSync(d, False);
  return trap.code();
}

std::string x_error_text(Display* d, int code) {
  char buf[256] = {0};
  XGetErrorText(d, code, buf, sizeof buf);
  return std::string(buf) + " (" + std::to_string(code) + ")";
}

}  // namespace quillon
