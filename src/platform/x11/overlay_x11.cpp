/*
 * Puts a translucent, full-screen overlay on the X display, draws the shapes it is given and turns
 * X events into overlay input. X11Overlay::open() connects, then show() creates the window, waits
 * until it is mapped and grabs pointer and keyboard; a surface is handed out only when all of that
 * worked. From then on paint() keeps the shapes and draws them into a back pixmap that is copied
 * to the window whole, and poll() redraws the kept shapes on Expose. The destructor undoes the
 * set-up through close(), also after a show() that stopped half-way.
 */
#include "platform/x11/overlay_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/x11/display_link.h"
#include "platform/x11/x_error_trap.h"

namespace quillon {
namespace {

constexpr unsigned kAlpha = 120;  // of 255, as the layered window on the desktop it stands for

// Channel `value` of a pixel through `mask`, scaled to 0..255, and back.
struct Channel {
  unsigned long mask = 0;
  int shift = 0, bits = 0;
  // Trailing zeros give the shift and the run of ones after them the width: mask 0xF800 gives
  // shift 11 and bits 5. A zero mask leaves bits at 0, where get() would divide by a top of 0,
  // hence the early returns.
  explicit Channel(unsigned long m) : mask(m) {
    while (m != 0 && (m & 1) == 0) {
      m >>= 1;
      ++shift;
    }
    while ((m & 1) != 0) {
      m >>= 1;
      ++bits;
    }
  }
  unsigned get(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel & mask) >> shift, top = (1ul << bits) - 1;
    return static_cast<unsigned>(v * 255 / top);
  }
  // Adding 127 rounds to the nearest step, while get() rounds down. With mask 0xF800, 120 becomes
  // (120 * 31 + 127) / 255 = 15, stored as 0x7800, and get() reads that back as 123.
  unsigned long put(unsigned v) const {
    if (bits == 0) return 0;
    const unsigned long top = (1ul << bits) - 1;
    return ((v * top + 127) / 255 << shift) & mask;
  }
};

class X11OverlaySurface final : public OverlaySurface {
 public:
  // Needs a non-null link, which open() checks. d_ is taken from link_, so link_ has to stay
  // declared before it.
  X11OverlaySurface(std::unique_ptr<DisplayLink> link) : link_(std::move(link)), d_(link_->get()) {}
  ~X11OverlaySurface() override { close(); }

  // Empty on success, else the reason.
  std::string show();

  void poll(std::vector<OverlayInput>& out) override;
  bool escape_down() override;
  void paint(const std::vector<OverlayShape>& shapes) override;

 private:
  bool take_snapshot();
  bool grab_input();
  void draw(const std::vector<OverlayShape>& shapes);
  void close();

  std::unique_ptr<DisplayLink> link_;
  Display* d_;
  Window root_ = 0, window_ = 0;
  int width_ = 0, height_ = 0;
  // argb_ is settled once in show(); it picks the visual and depth, how draw() makes the veil, and
  // whether the colormap is ours to free.
  bool argb_ = false, grabbed_ = false;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  Cursor cursor_ = 0;
  GC gc_ = nullptr;
  Pixmap back_ = 0;   // frame being drawn, copied to the window whole
  Pixmap dim_ = 0;    // without a compositor: the screen under a black veil
  Pixmap lit_ = 0;    // and under a white one, shown through the guide's figures
  KeyCode escape_ = 0;
  std::vector<OverlayShape> last_;
};

// By convention a compositing manager owns the selection _NET_WM_CM_S<n> of its screen,
// _NET_WM_CM_S0 for screen 0; no owner means nothing would blend an ARGB window.
bool compositor_running(Display* d, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != 0;
}

// Makes dim_ and lit_ for the window without a compositor. show() must have set the size, visual_,
// depth_ and gc_ first. On false the two pixmaps stay behind for close() to free.
bool X11OverlaySurface::take_snapshot() {
  XImage* shot = nullptr;
  catching_x_errors(d_, [&] {
    shot = XGetImage(d_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  });
  dim_ = XCreatePixmap(d_, root_, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                       static_cast<unsigned>(depth_));
  lit_ = XCreatePixmap(d_, root_, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                       static_cast<unsigned>(depth_));
  if (shot == nullptr) {
    // Nothing to show through: the veil over black.
    XSetForeground(d_, gc_, BlackPixel(d_, DefaultScreen(d_)));
    XFillRectangle(d_, dim_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    const unsigned grey = kAlpha;
    XSetForeground(d_, gc_, Channel(visual_->red_mask).put(grey) | Channel(visual_->green_mask).put(grey) |
                                Channel(visual_->blue_mask).put(grey));
    XFillRectangle(d_, lit_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    return true;
  }
  const Channel r(visual_->red_mask), g(visual_->green_mask), b(visual_->blue_mask);
  // A second image of the same area, since each captured pixel yields two results; the dark one
  // overwrites shot in place.
  XImage* lit = XSubImage(shot, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  if (lit == nullptr) {
    XDestroyImage(shot);
    return false;
  }
  // Black and white at alpha 120 over each pixel: v * 135/255, and 120 + v * 135/255.
  const auto veil = [](unsigned v) { return v * (255 - kAlpha) / 255; };
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const unsigned long p = XGetPixel(shot, x, y);
      // A channel of 200 becomes 200 * 135 / 255 = 105 in dim_ and 225 in lit_. Even 255 ends at
      // 135 + 120 = 255, so put() gets nothing above its range.
      const unsigned cr = veil(r.get(p)), cg = veil(g.get(p)), cb = veil(b.get(p));
      XPutPixel(shot, x, y, r.put(cr) | g.put(cg) | b.put(cb));
      XPutPixel(lit, x, y, r.put(cr + kAlpha) | g.put(cg + kAlpha) | b.put(cb + kAlpha));
    }
  }
  XPutImage(d_, dim_, gc_, shot, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  XPutImage(d_, lit_, gc_, lit, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  XDestroyImage(lit);
  XDestroyImage(shot);
  return true;
}

// Tries every 10 ms for about a second. A grab once won is kept while the other is still being
// tried, and both are needed for success.
bool X11OverlaySurface::grab_input() {
  // A menu or another program may hold the pointer for a moment.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool pointer = false, keyboard = false;
  while (true) {
    if (!pointer) {
      pointer = XGrabPointer(d_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, 0, cursor_, CurrentTime) == GrabSuccess;
    }
    if (!keyboard) keyboard = XGrabKeyboard(d_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if ((pointer && keyboard) || link_->lost() || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One grab alone counts too, so that close() gives it back after a failure.
  grabbed_ = pointer || keyboard;
  return pointer && keyboard;
}

std::string X11OverlaySurface::show() {
  const int screen = DefaultScreen(d_);
  root_ = RootWindow(d_, screen);
  width_ = DisplayWidth(d_, screen);
  height_ = DisplayHeight(d_, screen);
  escape_ = XKeysymToKeycode(d_, XK_Escape);

  XVisualInfo info{};
  // info is filled in only when both tests pass, and the lines below read it only then.
  argb_ = compositor_running(d_, screen) && XMatchVisualInfo(d_, screen, 32, TrueColor, &info) != 0;
  visual_ = argb_ ? info.visual : DefaultVisual(d_, screen);
  depth_ = argb_ ? 32 : DefaultDepth(d_, screen);

  XSetWindowAttributes a{};
  unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWColormap | CWEventMask | CWCursor;
  a.override_redirect = True;
  // Border pixel and colormap must be set explicitly: a window whose depth differs from its
  // parent's cannot inherit them, and the server would refuse a 32-bit one with BadMatch.
  a.border_pixel = 0;
  cursor_ = XCreateFontCursor(d_, XC_crosshair);
  a.cursor = cursor_;
  // StructureNotifyMask brings the MapNotify that show() waits for, and the unmap and destroy
  // events that poll() reports as Closed.
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                 StructureNotifyMask | VisibilityChangeMask;
  colormap_ = argb_ ? XCreateColormap(d_, root_, visual_, AllocNone) : DefaultColormap(d_, screen);
  a.colormap = colormap_;
  // XCreateWindow returns an id even when the server refuses the window, so the caught error code
  // decides. window_ is then zeroed to keep close() from destroying a window that does not exist.
  const int code = catching_x_errors(d_, [&] {
    window_ = XCreateWindow(d_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, depth_,
                            InputOutput, visual_, mask, &a);
  });
  if (code != 0 || window_ == 0 || link_->lost()) {
    window_ = 0;
    return "Window failed";
  }
  XStoreName(d_, window_, "Calibration");
  gc_ = XCreateGC(d_, window_, 0, nullptr);
  back_ = XCreatePixmap(d_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                        static_cast<unsigned>(depth_));
  // The snapshot is taken before the window is up, so it shows what lies under it.
  if (!argb_ && !take_snapshot()) return "Window failed";
  // The server paints exposed parts with the veiled picture by itself, before poll() gets to the
  // Expose event.
  if (!argb_) XSetWindowBackgroundPixmap(d_, window_, dim_);
  draw({});

  XMapRaised(d_, window_);
  XSync(d_, False);
  // Grabs need a viewable window.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (XEvent e;;) {
    // Takes only the MapNotify off the queue; other events stay there for poll().
    if (XCheckTypedWindowEvent(d_, window_, MapNotify, &e)) break;
    if (link_->lost() || std::chrono::steady_clock::now() > until) return "Window failed";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!grab_input()) return "Window failed";
  XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
  // Drawn again because X need not keep what was copied to the window before it was mapped.
  draw({});
  XSync(d_, False);
  return link_->lost() ? "Window failed" : "";
}

// Builds the frame in back_ from scratch: first the veil, then the figures. Their pixels replace
// the veil's instead of blending with them, so overlapping figures do not get brighter.
void X11OverlaySurface::draw(const std::vector<OverlayShape>& shapes) {
  if (link_->lost() || window_ == 0) return;
  const unsigned w = static_cast<unsigned>(width_), h = static_cast<unsigned>(height_);
  XSetFillStyle(d_, gc_, FillSolid);
  if (argb_) {
    // Premultiplied: black and white at alpha 120.
    XSetForeground(d_, gc_, static_cast<unsigned long>(kAlpha) << 24);
    XFillRectangle(d_, back_, gc_, 0, 0, w, h);
    XSetForeground(d_, gc_, (static_cast<unsigned long>(kAlpha) << 24) | (kAlpha << 16) | (kAlpha << 8) | kAlpha);
  } else {
    XCopyArea(d_, dim_, back_, gc_, 0, 0, w, h, 0, 0);
    // Figures are filled with lit_ as a tile anchored at 0,0, so a figure's pixel at x,y shows the
    // lit picture's pixel at x,y, as if cut out of the dark one.
    XSetTile(d_, gc_, lit_);
    XSetTSOrigin(d_, gc_, 0, 0);
    XSetFillStyle(d_, gc_, FillTiled);
  }
  for (const OverlayShape& s : shapes) {
    // Width 0 is X's thin one-pixel line, used for pens of 1 and below.
    XSetLineAttributes(d_, gc_, static_cast<unsigned>(s.pen > 1 ? s.pen : 0), LineSolid, CapRound, JoinRound);
    // X outlines cover one pixel more than the width given, and x1, y1 lie just outside the
    // figure: x0 = 10, x1 = 20 gives 9, which draws columns 10 to 19. The filled Dot takes the
    // full difference.
    const int sw = s.x1 - s.x0 - 1, sh = s.y1 - s.y0 - 1;
    switch (s.kind) {
      case OverlayShape::Kind::Box:
        XDrawRectangle(d_, back_, gc_, s.x0, s.y0, static_cast<unsigned>(sw), static_cast<unsigned>(sh));
        break;
      case OverlayShape::Kind::Line:
        XDrawLine(d_, back_, gc_, s.x0, s.y0, s.x1, s.y1);
        break;
      case OverlayShape::Kind::Dot:
        XFillArc(d_, back_, gc_, s.x0, s.y0, static_cast<unsigned>(s.x1 - s.x0), static_cast<unsigned>(s.y1 - s.y0), 0,
                 360 * 64);
        break;
      case OverlayShape::Kind::Ellipse:
        XDrawArc(d_, back_, gc_, s.x0, s.y0, static_cast<unsigned>(sw), static_cast<unsigned>(sh), 0, 360 * 64);
        break;
    }
  }
  XSetFillStyle(d_, gc_, FillSolid);
  XCopyArea(d_, back_, window_, gc_, 0, 0, w, h, 0, 0);
  XFlush(d_);
}

void X11OverlaySurface::paint(const std::vector<OverlayShape>& shapes) {
  last_ = shapes;
  draw(last_);
}

void X11OverlaySurface::poll(std::vector<OverlayInput>& out) {
  using K = OverlayInput::Kind;
  if (link_->lost()) {
    out.push_back({K::Closed, 0, 0});
    return;
  }
  // However many Expose events are waiting, they cost one redraw after the loop.
  bool repaint = false;
  while (XPending(d_) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    switch (e.type) {
      case ButtonPress:
        if (e.xbutton.button == Button1) out.push_back({K::ButtonDown, e.xbutton.x_root, e.xbutton.y_root});
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) out.push_back({K::ButtonUp, e.xbutton.x_root, e.xbutton.y_root});
        break;
      case MotionNotify:
        out.push_back({K::Motion, e.xmotion.x_root, e.xmotion.y_root});
        break;
      // Index 0 is the key's unshifted keysym, so Escape counts with Shift held as well.
      case KeyPress:
        // Other keys are swallowed: the keyboard is ours while the overlay is up.
        if (XLookupKeysym(&e.xkey, 0) == XK_Escape) out.push_back({K::Escape, 0, 0});
        break;
      case Expose:
        repaint = true;
        break;
      case VisibilityNotify:
        // Something came over the overlay: back on top.
        if (e.xvisibility.state != VisibilityUnobscured) XRaiseWindow(d_, window_);
        break;
      case UnmapNotify:
      case DestroyNotify:
        if (e.xany.window == window_) out.push_back({K::Closed, 0, 0});
        break;
      // Also drops the NoExpose events that XCopyArea causes, as gc_ keeps the default graphics
      // exposures setting.
      default:
        break;
    }
  }
  // A connection lost while reading is reported in this same call, after the input already
  // gathered.
  if (link_->lost()) out.push_back({K::Closed, 0, 0});
  if (repaint) draw(last_);
}

// Asks the server for the key state now, independent of queued events. The answer has one bit per
// key code: code 9 is byte 1, bit 1. An escape_ of 0 means the keyboard has no Escape key.
bool X11OverlaySurface::escape_down() {
  if (link_->lost() || escape_ == 0) return false;
  char keys[32];
  XQueryKeymap(d_, keys);
  // If the connection broke during the query, keys may never have been filled.
  if (link_->lost()) return false;
  return (keys[escape_ / 8] & (1 << (escape_ % 8))) != 0;
}

// Zero or null marks what show() did not get to, so this works at any stage of it. link_ outlives
// this call, as members are destroyed after the destructor's body.
void X11OverlaySurface::close() {
  if (link_->lost()) return;  // the server is gone and took everything with it
  if (grabbed_) {
    XUngrabPointer(d_, CurrentTime);
    XUngrabKeyboard(d_, CurrentTime);
  }
  if (window_ != 0) XDestroyWindow(d_, window_);
  if (back_ != 0) XFreePixmap(d_, back_);
  if (dim_ != 0) XFreePixmap(d_, dim_);
  if (lit_ != 0) XFreePixmap(d_, lit_);
  if (gc_ != nullptr) XFreeGC(d_, gc_);
  if (cursor_ != 0) XFreeCursor(d_, cursor_);
  // Without ARGB this is the screen's default colormap, which is not ours to free.
  if (argb_ && colormap_ != 0) XFreeColormap(d_, colormap_);
  XSync(d_, False);
}

}  // namespace

Result<std::unique_ptr<OverlaySurface>> X11Overlay::open() {
  const char* display = std::getenv("DISPLAY");
  // No display to show a window on.
  if (display == nullptr || *display == '\0') return make_error("Window failed");
  auto link = DisplayLink::open();
  if (link == nullptr) return make_error("GetModuleHandle failed");
  auto surface = std::make_unique<X11OverlaySurface>(std::move(link));
  std::string error = surface->show();
  // Returning here destroys the surface, and close() releases whatever show() had made.
  if (!error.empty()) return make_error(std::move(error));
  return std::unique_ptr<OverlaySurface>(std::move(surface));
}

}  // namespace quillon
