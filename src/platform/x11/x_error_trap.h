#pragma once
// Xlib reports protocol errors through one process-wide handler, whose default
// ends the process. While an XErrorTrap lives, errors raised on its thread are
// kept in it; other threads' errors go on to the handler installed before.
#include <functional>
#include <string>

struct _XDisplay;

namespace quillon {

class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // The last error code caught so far, 0 when none. Requests without replies
  // report theirs only once the server has answered a later one.
  int code() const { return code_; }

 private:
  int code_ = 0;
  int* outer_;
};

// Runs `f` with errors trapped and waits until the server has answered all of
// it; returns the error code, 0 when none.
int catching_x_errors(_XDisplay* d, const std::function<void()>& f);

std::string x_error_text(_XDisplay* d, int code);

}  // namespace quillon
