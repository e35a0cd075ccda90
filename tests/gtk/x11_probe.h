#pragma once
// Reads back what the X server knows about top-level windows, independently of GTK.
// Xlib's macros clash with our names, so its headers stay in the .cpp.
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

struct XWindowFacts {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool above = false;     // _NET_WM_STATE_ABOVE
  bool decorated = true;  // _MOTIF_WM_HINTS
  int min_width = 0, min_height = 0;
};

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Top-level windows (children of the root) with this exact WM_NAME.
  std::vector<XWindowFacts> find(const std::string& title);
  std::optional<XWindowFacts> read(unsigned long id);
  // The alpha of one pixel of a window with an alpha channel (0..255).
  std::optional<int> alpha_at(unsigned long id, int x, int y);
  // Asks the window's client to close it, as a window manager's close button does.
  void request_close(unsigned long id);

 private:
  std::vector<unsigned long> property(unsigned long id, unsigned long name, unsigned long type);
  void* display_;
};

}  // namespace quillon::testing
