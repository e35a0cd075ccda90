/*
 * Asks the X server about windows over a display connection of its own, opened by the constructor
 * and closed by the destructor. find lists the root's children and passes each id to read, which
 * gathers geometry, state and hints and uses property for the window manager's values. ok() has to
 * be true before the other methods are called, since they hand the display pointer straight to
 * Xlib.
 */
#include "gtk/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillon::testing {
namespace {
Display* dpy(void* p) { return static_cast<Display*>(p); }
}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}
X11Probe::~X11Probe() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

// Empty when the tree cannot be read or no title matches. Windows that share the title are all
// returned, in the server's bottom-to-top stacking order.
std::vector<XWindowFacts> X11Probe::find(const std::string& title) {
  std::vector<XWindowFacts> out;
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned int count = 0;
  XSync(dpy(display_), False);
  if (!XQueryTree(dpy(display_), DefaultRootWindow(dpy(display_)), &root_return, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    auto facts = read(children[i]);
    if (facts && facts->title == title) out.push_back(*facts);
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::optional<XWindowFacts> X11Probe::read(unsigned long id) {
  XWindowFacts f;
  f.id = id;
  char* name = nullptr;
  if (XFetchName(dpy(display_), id, &name) && name != nullptr) {
    f.title = name;
    XFree(name);
  }
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy(display_), id, &attrs)) return std::nullopt;
  f.width = attrs.width;
  f.height = attrs.height;
  f.viewable = attrs.map_state == IsViewable;
  ::Window child;
  // attrs.x and attrs.y count from the parent window, so the window's own corner (0, 0) is
  // translated to root coordinates instead.
  XTranslateCoordinates(dpy(display_), id, DefaultRootWindow(dpy(display_)), 0, 0, &f.x, &f.y, &child);

  Atom state = XInternAtom(dpy(display_), "_NET_WM_STATE", False);
  Atom above = XInternAtom(dpy(display_), "_NET_WM_STATE_ABOVE", False);
  for (unsigned long atom : property(id, state, XA_ATOM)) f.above = f.above || atom == above;

  Atom motif = XInternAtom(dpy(display_), "_MOTIF_WM_HINTS", False);
  auto hints = property(id, motif, motif);
  // flags, functions, decorations, ...: decorations apply when flag bit 1 is set.
  if (hints.size() >= 3 && (hints[0] & 2) != 0) f.decorated = hints[2] != 0;

  XSizeHints size_hints;
  long supplied = 0;
  if (XGetWMNormalHints(dpy(display_), id, &size_hints, &supplied) && (size_hints.flags & PMinSize) != 0) {
    f.min_width = size_hints.min_width;
    f.min_height = size_hints.min_height;
  }
  return f;
}

std::optional<int> X11Probe::alpha_at(unsigned long id, int x, int y) {
  XWindowAttributes attrs;
  // Only a window of depth 32 is taken to carry alpha, in the top byte: pixel 0x80ff0000 gives
  // 0x80, so 128.
  if (!XGetWindowAttributes(dpy(display_), id, &attrs) || attrs.depth != 32) return std::nullopt;
  XImage* image = XGetImage(dpy(display_), id, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<int>((pixel >> 24) & 0xff);
}

void X11Probe::request_close(unsigned long id) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(dpy(display_), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy(display_), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which decides
  // itself whether to close.
  XSendEvent(dpy(display_), id, False, NoEventMask, &e);
  XFlush(dpy(display_));
}

std::vector<unsigned long> X11Probe::property(unsigned long id, unsigned long name, unsigned long type) {
  std::vector<unsigned long> out;
  Atom actual;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy(display_), id, name, 0, 64, False, type, &actual, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib returns format 32 data as an array of long, 8 bytes each on 64-bit Linux, so it must
      // not be read as 32-bit integers.
      auto* longs = reinterpret_cast<unsigned long*>(data);
      out.assign(longs, longs + n);
    }
    XFree(data);
  }
  return out;
}

}  // namespace quillon::testing
