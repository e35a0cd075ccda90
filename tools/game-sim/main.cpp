// game-sim: a stand-in for the game's window. It draws the action bar and bars
// the detection reads, reacts to the keys it receives as its scenario says, and
// logs every key and state change as one JSON line with a CLOCK_MONOTONIC time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run.h"

namespace {

using gamesim::kNever;

volatile sig_atomic_t g_stop_signal = 0;
void on_signal(int) { g_stop_signal = 1; }

std::int64_t mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int on_x_error(Display* dpy, XErrorEvent* e) {
  // A refused focus request or a race with a window being destroyed must not
  // end the game; report and carry on.
  char text[256] = {};
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  std::fprintf(stderr, "game-sim: X error: %s (request %d)\n", text, e->request_code);
  return 0;
}

class GameWindow final : public gamesim::FrameWindow {
 public:
  GameWindow(Display* dpy, gamesim::Frame& frame) : dpy_(dpy), frame_(frame) {
    screen_ = DefaultScreen(dpy_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
  }
  ~GameWindow() override {
    close();
    if (image_) {
      image_->data = nullptr;  // the pixels belong to the frame
      XDestroyImage(image_);
    }
  }

  // The frame's 0x00RRGGBB words go to the server unchanged, so only a
  // matching true-colour visual will do.
  bool init(std::string& error) {
    if (visual_->c_class != TrueColor || visual_->red_mask != 0xff0000 || visual_->green_mask != 0xff00 ||
        visual_->blue_mask != 0xff || depth_ < 24) {
      error = "needs a 24-bit true-colour display";
      return false;
    }
    image_ = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                          reinterpret_cast<char*>(frame_.px.data()), static_cast<unsigned>(frame_.width),
                          static_cast<unsigned>(frame_.height), 32, frame_.width * 4);
    if (!image_) {
      error = "cannot create the window image";
      return false;
    }
    const std::uint32_t probe = 1;
    image_->byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    return true;
  }

  bool is_open() const override { return win_ != 0; }
  Window id() const { return win_; }
  Atom wm_protocols() const { return wm_protocols_; }
  Atom wm_delete() const { return wm_delete_; }

  void open() override {
    if (win_) return;
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;
    attrs.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen_), 0, 0, static_cast<unsigned>(frame_.width),
                         static_cast<unsigned>(frame_.height), 0, depth_, InputOutput, visual_,
                         CWBackPixmap | CWEventMask, &attrs);
    XStoreName(dpy_, win_, "Fellowship");
    const char title[] = "Fellowship";
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(sizeof title - 1));
    XClassHint cls{};
    std::string res_name = "game-sim", res_class = "Fellowship";
    cls.res_name = res_name.data();
    cls.res_class = res_class.data();
    XSetClassHint(dpy_, win_, &cls);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PSize | PMinSize | PMaxSize;
    hints->x = hints->y = 0;
    hints->width = hints->min_width = hints->max_width = frame_.width;
    hints->height = hints->min_height = hints->max_height = frame_.height;
    XSetWMNormalHints(dpy_, win_, hints);
    XFree(hints);
    XSetWMProtocols(dpy_, win_, &wm_delete_, 1);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XMapRaised(dpy_, win_);
  }

  void close() override {
    if (!win_) return;
    if (back_) XFreePixmap(dpy_, back_);
    back_ = 0;
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, win_);
    win_ = 0;
    gc_ = nullptr;
  }

  void put(gamesim::Rect r) override {
    if (!win_) return;
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, frame_.width), y1 = std::min(r.y + r.h, frame_.height);
    if (x1 <= x0 || y1 <= y0) return;
    XPutImage(dpy_, win_, gc_, image_, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
              static_cast<unsigned>(y1 - y0));
  }

  // Whole: drawn off screen and then shown in one copy, as a game swaps its
  // buffers, so the window's pixels change once per frame.
  void present(bool whole) override {
    if (!win_) return;
    if (!whole) {
      put({0, 0, frame_.width, frame_.height});
      return;
    }
    if (!back_) {
      back_ = XCreatePixmap(dpy_, win_, static_cast<unsigned>(frame_.width), static_cast<unsigned>(frame_.height),
                            static_cast<unsigned>(depth_));
    }
    XPutImage(dpy_, back_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(frame_.width),
              static_cast<unsigned>(frame_.height));
    XCopyArea(dpy_, back_, win_, gc_, 0, 0, static_cast<unsigned>(frame_.width), static_cast<unsigned>(frame_.height),
              0, 0);
  }

  void focus() {
    if (win_) XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
  }

 private:
  Display* dpy_;
  gamesim::Frame& frame_;
  int screen_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  XImage* image_ = nullptr;
  Window win_ = 0;
  Pixmap back_ = 0;
  GC gc_ = nullptr;
  Atom wm_protocols_ = 0, wm_delete_ = 0;
};

// Hotkey text for a key event: "4", "Q", "s-Q"; other keys by their X name.
// Empty for modifier keys, which only matter through the state of the next key.
std::string key_text(XKeyEvent& ev) {
  KeySym ks = XLookupKeysym(&ev, 0);
  if (IsModifierKey(ks)) return {};
  std::string base;
  if (ks >= XK_0 && ks <= XK_9) {
    base = std::string(1, static_cast<char>('0' + (ks - XK_0)));
  } else if (ks >= XK_a && ks <= XK_z) {
    base = std::string(1, static_cast<char>('A' + (ks - XK_a)));
  } else if (const char* name = XKeysymToString(ks)) {
    base = name;
  } else {
    base = "keycode_" + std::to_string(ev.keycode);
  }
  return (ev.state & ShiftMask) ? "s-" + base : base;
}

}  // namespace

int main(int argc, char** argv) {
  gamesim::Setup setup;
  if (auto status = gamesim::read_setup(argc, argv, setup)) return *status;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "game-sim: cannot open display \"%s\"\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  XSetErrorHandler(on_x_error);

  // SIGTERM and SIGINT are only let through while waiting, so a stop request
  // can never slip in between the check and the wait.
  sigset_t block, wait_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &wait_mask);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int status = 0;
  {
    gamesim::Run run(setup);
    GameWindow window(dpy, run.frame());
    std::string error;
    if (!window.init(error)) {
      std::fprintf(stderr, "game-sim: %s\n", error.c_str());
      XCloseDisplay(dpy);
      return 1;
    }
    run.start(mono_ms(), window);

    std::string reason = "signal";
    bool running = true;
    while (running) {
      while (running && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.xany.window != window.id()) continue;  // late events of a destroyed window
        switch (ev.type) {
          case Expose:
            window.put({ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height});
            break;
          case MapNotify:
            // A game takes the keyboard when it appears; keys sent with XTest
            // go to the focused window.
            window.focus();
            break;
          case KeyPress: {
            std::string text = key_text(ev.xkey);
            if (!text.empty()) run.key(text, mono_ms());
            break;
          }
          case ClientMessage:
            if (ev.xclient.message_type == window.wm_protocols() &&
                static_cast<Atom>(ev.xclient.data.l[0]) == window.wm_delete()) {
              reason = "closed_by_user";
              running = false;
            }
            break;
          default:
            break;
        }
      }
      if (g_stop_signal || !running) break;
      if (!run.step(mono_ms(), window)) {
        reason = "duration";
        break;
      }
      XFlush(dpy);
      // Events already read into Xlib's queue (by a round trip) would not wake ppoll.
      if (XEventsQueued(dpy, QueuedAlready) > 0) continue;

      const std::int64_t wake = run.next_wake();
      timespec ts{};
      timespec* timeout = nullptr;
      if (wake != kNever) {
        std::int64_t ms = std::max<std::int64_t>(0, wake - mono_ms());
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        timeout = &ts;
      }
      pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
      int rc = ppoll(&pfd, 1, timeout, &wait_mask);
      if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR))) {
        std::fprintf(stderr, "game-sim: lost the display\n");
        reason = "display_lost";
        status = 1;
        break;
      }
    }
    run.stop(mono_ms(), reason);
    window.close();
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return status;
}
