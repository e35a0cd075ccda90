/*
 * Answers two questions about a window on an X display: whether typed keys reach it, and which
 * windows of this process are stacked over it. Both climb parent links to relate windows to each
 * other and to the child of the root that holds them, using small readers that turn a failed
 * request into an empty or zero value. The window requests run inside catching_x_errors, since a
 * window can vanish between two of them and raise a protocol error.
 */
#include "platform/x11/x11_window_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <optional>

#include "platform/x11/x_error_trap.h"

namespace quillon {
namespace {

struct Tree {
  Window parent = 0;
  std::vector<Window> children;  // bottom to top
  bool ok = false;
};

// Copies the child array that Xlib allocates, so callers have nothing to free. The array is null
// for a childless window, hence the check before XFree.
Tree query_tree(Display* d, Window w) {
  Tree t;
  Window root_ret = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root_ret, &t.parent, &children, &n) == 0) return t;
  t.ok = true;
  t.children.assign(children, children + n);
  if (children != nullptr) XFree(children);
  return t;
}

// The child of the root that holds `w` (itself when it is one); 0 when unknown.
Window top_level_of(Display* d, Window root, Window w) {
  // Each step is a separate request and the tree may change in between, so the climb is capped at
  // 64 levels. Starting at the root itself gives 0.
  for (int depth = 0; depth < 64 && w != 0 && w != root; ++depth) {
    const Tree t = query_tree(d, w);
    if (!t.ok) return 0;
    if (t.parent == root) return w;
    w = t.parent;
  }
  return 0;
}

// Climbs from `inner` towards the root, so a window counts as inside itself. Reaching the root
// ends the climb with false, even if `outer` is the root.
bool is_inside(Display* d, Window root, Window inner, Window outer) {
  for (int depth = 0; depth < 64 && inner != 0 && inner != root; ++depth) {
    if (inner == outer) return true;
    const Tree t = query_tree(d, inner);
    if (!t.ok) return false;
    inner = t.parent;
  }
  return false;
}

std::optional<Window> window_property(Display* d, Window w, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format 32 items as longs, which take 8 bytes each on 64-bit Linux, so the cast
    // must not be to a 32-bit type.
    if (type == XA_WINDOW && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return out;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return out;
}

// This process's window, or a window manager's frame around one.
bool ours(Display* d, Window top, Atom pid_atom, unsigned long pid) {
  if (cardinal_property(d, top, pid_atom) == pid) return true;
  const Tree t = query_tree(d, top);
  // A frame need not carry the client's pid, so its direct children are checked too, but nothing
  // deeper.
  for (Window c : t.children) {
    if (cardinal_property(d, c, pid_atom) == pid) return true;
  }
  return false;
}

}  // namespace

ScreenConnection::KeyFocus x11_key_focus(Display* d, unsigned long root, unsigned long window) {
  using F = ScreenConnection::KeyFocus;
  F result = F::Unknown;
  const int code = catching_x_errors(d, [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) {
      Window root_ret = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      if (XQueryPointer(d, root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask) == 0 || child == 0) {
        result = F::Elsewhere;
        return;
      }
      // Keys go to the window under the pointer: the game's when the pointer is over it.
      const Window game_top = top_level_of(d, root, window);
      // `child` is a direct child of the root, often a frame, so it can only be compared with the
      // game's own top-level window.
      result = (game_top != 0 && child == game_top) ? F::Inside : F::Elsewhere;
      return;
    }
    if (focus == None) {
      result = F::Elsewhere;
      return;
    }
    if (is_inside(d, root, focus, window)) {
      result = F::Inside;
      return;
    }
    const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    if (active_atom != None) {
      const auto active = window_property(d, root, active_atom);
      // A window manager that focuses the frame it put around the game.
      if (active && *active == window && is_inside(d, root, window, focus)) {
        result = F::Inside;
        return;
      }
    }
    result = F::Elsewhere;
  });
  // A trapped error overrides the result: a window that vanished during a climb would otherwise
  // read as Elsewhere.
  return code == 0 ? result : F::Unknown;
}

std::vector<ScreenRect> x11_own_windows_above(Display* d, unsigned long root, unsigned long window) {
  std::vector<ScreenRect> out;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return out;
  const auto pid = static_cast<unsigned long>(getpid());
  catching_x_errors(d, [&] {
    const Window game_top = top_level_of(d, root, window);
    if (game_top == 0) return;
    const Tree t = query_tree(d, root);
    // The children come bottom to top, so those after `game_top` are the ones stacked above it.
    bool above = false;
    for (Window w : t.children) {
      if (w == game_top) {
        above = true;
        continue;
      }
      if (!above) continue;
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
      if (!ours(d, w, pid_atom, pid)) continue;
      // Width and height leave out the border, which lies on both sides: x 100, width 300 and
      // border 2 give a right edge of 404.
      out.push_back({a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width});
    }
  });
  return out;
}

}  // namespace quillon
