#include "platform/x11/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/x11/display_link.h"
#include "platform/x11/x11_window_focus.h"
#include "platform/x11/x_error_trap.h"

namespace quillon {
namespace {

class X11Connection;

class X11Duplication final : public DesktopDuplication {
 public:
  X11Duplication(X11Connection& conn, ScreenRect monitor);
  ~X11Duplication() override;
  X11Duplication(const X11Duplication&) = delete;
  X11Duplication& operator=(const X11Duplication&) = delete;

  bool init(std::string& error);
  void set_regions(const std::vector<ScreenRect>& regions) override;
  Result<ScreenChange> wait_for_change(std::chrono::milliseconds timeout) override;
  Result<DesktopImage> take() override;
  void release_frame() override;

 private:
  // Handles every event that has arrived; returns how many were damage.
  int drain_events();
  // Pictures of the regions (or the monitor) laid out one after another in
  // one shared segment; false when MIT-SHM cannot be used.
  bool prepare_shm();
  void drop_shm();
  void update_areas();

  X11Connection& conn_;
  ScreenRect monitor_;
  std::vector<ScreenRect> regions_;  // monitor pixels; empty: all of it
  std::vector<ScreenRect> areas_;    // what is taken: the regions, or the monitor
  XShmSegmentInfo shm_{};
  std::size_t shm_size_ = 0;
  bool shm_attached_ = false;
  bool shm_ready_ = false;   // images_ match regions_
  bool shm_broken_ = false;  // MIT-SHM present but unusable (remote display, no shared memory)
  std::vector<XImage*> images_;    // views into the segment, one per area
  std::vector<XImage*> fallback_;  // from XGetImage, freed on release
  // Kept from frame to frame so taking a picture allocates nothing.
  std::vector<xcb_shm_get_image_cookie_t> asked_;
  std::vector<const XImage*> pictures_;
  Damage damage_ = 0;
  bool changed_ = true;  // the first wait always reports a change
  // Since the wait began, one damage rectangle held every area: a frame
  // presented whole, with no rest of its burst to wait for.
  bool whole_ = false;
  // Damage reported with a serial below this happened before the last
  // picture was taken, so that picture already shows it. Kept to 32 bits,
  // the width of the sequence numbers the pictures are asked with.
  std::uint32_t taken_from_ = 0;
  bool lost_ = false;
};

// A burst of damage is over after this long without more, or at the latest
// after kBurstMax.
constexpr std::chrono::milliseconds kBurstGap{2}, kBurstMax{8};

// Text of every call made after the server went away.
const char* const kLost = "display lost";

class X11Connection final : public ScreenConnection {
 public:
  X11Connection(std::unique_ptr<DisplayLink> link, bool use_shm)
      : link_(std::move(link)),
        display_(link_->get()),
        xcb_(XGetXCBConnection(display_)),
        root_(DefaultRootWindow(display_)) {
    Display* d = display_;
    int err = 0;
    has_randr_ = XRRQueryExtension(d, &randr_event_, &err) != 0;
    has_damage_ = XDamageQueryExtension(d, &damage_event_, &err) != 0;
    has_shm_ = use_shm && XShmQueryExtension(d) != 0;
  }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The pictures are asked for through the connection's XCB side, which may
  // see the break before Xlib does.
  bool lost() const override { return link_->lost() || xcb_connection_has_error(xcb_) != 0; }

  std::optional<WindowHandle> find_window(const std::string& title) override {
    if (lost()) return std::nullopt;
    std::optional<WindowHandle> found;
    catching_x_errors(display_, [&] { found = search(root_, title); });
    return found;
  }

  Result<ScreenRect> window_rect(WindowHandle window) override {
    if (lost()) return make_error(std::string(kLost));
    const auto now = std::chrono::steady_clock::now();
    if (watching_ && known_ && known_window_ == window && now < known_until_) return known_rect_;
    if (watching_ && (watched_.empty() || watched_.front() != static_cast<Window>(window) || tree_changed_)) {
      watch(static_cast<Window>(window));
    }
    int x = 0, y = 0, gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    Status ok = 0;
    Window child = 0, root = 0;
    // Two requests with replies, which report their errors as they answer, so
    // no round trip is spent on a sync.
    int code = 0;
    {
      XErrorTrap trap;
      ok = XTranslateCoordinates(display_, static_cast<Window>(window), root_, 0, 0, &x, &y, &child);
      if (ok != 0 && trap.code() == 0) {
        ok = XGetGeometry(display_, static_cast<Window>(window), &root, &gx, &gy, &width, &height, &border, &depth);
      }
      code = trap.code();
    }
    if (lost()) return make_error(std::string(kLost));
    if (code != 0) return make_error(x_error_text(display_, code));
    if (ok == 0) return make_error("XGetGeometry failed");  // or not on this screen
    const ScreenRect rect{x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
    if (watching_) {
      known_ = true;
      known_window_ = window;
      known_rect_ = rect;
      known_until_ = now + kRectRecheck;
    }
    return rect;
  }

  // While a duplication reads this connection's events, the game window's
  // rectangle is kept from frame to frame: it is asked again only after the
  // window or a window it sits in (a window manager's frame) was moved,
  // resized, reparented or destroyed, and at the latest after kRectRecheck.
  void watch_structure(bool on) {
    watching_ = on;
    known_ = false;
  }
  void structure_changed(bool tree) {
    known_ = false;
    tree_changed_ = tree_changed_ || tree;
  }

  const std::vector<ScreenRect>& monitors() override {
    if (monitors_stale_ && !lost()) {
      monitors_stale_ = false;
      monitors_.clear();
      int n = 0;
      XRRMonitorInfo* info = has_randr_ ? XRRGetMonitors(display_, root_, True, &n) : nullptr;
      for (int i = 0; i < n; ++i) {
        monitors_.push_back({info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height});
      }
      if (info != nullptr) XRRFreeMonitors(info);
      if (monitors_.empty()) {
        monitors_.push_back({0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                             DisplayHeight(display_, DefaultScreen(display_))});
      }
    }
    return monitors_;
  }

  Result<std::unique_ptr<DesktopDuplication>> duplicate_monitor(std::size_t index) override {
    const auto& all = monitors();
    if (lost()) return make_error(std::string(kLost));
    if (index >= all.size()) return make_error(ErrorKind::NotFound, "no such monitor");
    auto dup = std::make_unique<X11Duplication>(*this, all[index]);
    std::string error;
    if (!dup->init(error)) return make_error(error);
    return std::unique_ptr<DesktopDuplication>(std::move(dup));
  }

  Result<void> grab(const ScreenRect& area, std::vector<std::uint8_t>& bgra) override {
    const std::int64_t w = std::int64_t{area.right} - area.left, h = std::int64_t{area.bottom} - area.top;
    if (w <= 0 || h <= 0) return make_error(ErrorKind::Invalid, "empty area");
    if (lost()) return make_error(std::string(kLost));
    bgra.assign(static_cast<std::size_t>(w * h * 4), 0);
    for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
    const int sw = DisplayWidth(display_, DefaultScreen(display_)), sh = DisplayHeight(display_, DefaultScreen(display_));
    const int x0 = std::max(area.left, 0), y0 = std::max(area.top, 0);
    const int x1 = std::min(area.right, sw), y1 = std::min(area.bottom, sh);
    if (x0 >= x1 || y0 >= y1) return {};  // all of it off the screen: black
    XImage* img = nullptr;
    const int code = catching_x_errors(display_, [&] {
      img = XGetImage(display_, root_, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                      AllPlanes, ZPixmap);
    });
    if (code != 0 || img == nullptr) {
      if (img != nullptr) XDestroyImage(img);
      if (lost()) return make_error(std::string(kLost));
      return make_error("XGetImage failed" + (code != 0 ? ": " + x_error_text(display_, code) : std::string()));
    }
    if (img->bits_per_pixel != 32) {
      XDestroyImage(img);
      return make_error("unsupported screen format");
    }
    for (int r = 0; r < y1 - y0; ++r) {
      std::uint8_t* dst = bgra.data() + (static_cast<std::size_t>(r + y0 - area.top) * static_cast<std::size_t>(w) +
                                         static_cast<std::size_t>(x0 - area.left)) * 4;
      const auto* src = reinterpret_cast<const std::uint8_t*>(img->data) + static_cast<std::size_t>(r) * img->bytes_per_line;
      for (int c = 0; c < x1 - x0; ++c) {
        dst[c * 4] = src[c * 4];
        dst[c * 4 + 1] = src[c * 4 + 1];
        dst[c * 4 + 2] = src[c * 4 + 2];
      }
    }
    XDestroyImage(img);
    return {};
  }

  KeyFocus key_focus(WindowHandle window) override {
    if (lost()) return KeyFocus::Unknown;
    return x11_key_focus(display_, root_, static_cast<Window>(window));
  }

  std::vector<ScreenRect> own_windows_above(WindowHandle window) override {
    if (lost()) return {};
    return x11_own_windows_above(display_, root_, static_cast<Window>(window));
  }

  Display* display() const { return display_; }
  xcb_connection_t* xcb() const { return xcb_; }
  Window root() const { return root_; }
  bool has_shm() const { return has_shm_; }
  bool has_damage() const { return has_damage_; }
  bool has_randr() const { return has_randr_; }
  int damage_event() const { return damage_event_; }
  int randr_event() const { return randr_event_; }
  void monitors_changed() { monitors_stale_ = true; }

 private:
  bool title_is(Window w, const std::string& title) {
    Display* d = display_;
    // Atoms belong to one server: a connection to a new one interns them anew.
    if (net_wm_name_ == 0) {
      net_wm_name_ = XInternAtom(d, "_NET_WM_NAME", False);
      utf8_ = XInternAtom(d, "UTF8_STRING", False);
    }
    const Atom net_wm_name = net_wm_name_, utf8 = utf8_;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      const bool same = type == utf8 && format == 8 && std::string(reinterpret_cast<char*>(data), count) == title;
      XFree(data);
      if (type == utf8) return same;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
      const bool same = title == name;
      XFree(name);
      return same;
    }
    return false;
  }

  // Structure events of `window` and of its ancestors below the root, so a
  // move of any of them is heard; the windows watched before are let go.
  void watch(Window window) {
    catching_x_errors(display_, [&] {
      for (Window w : watched_) XSelectInput(display_, w, NoEventMask);
      watched_.clear();
      for (Window w = window; w != 0 && w != root_;) {
        XSelectInput(display_, w, StructureNotifyMask);
        watched_.push_back(w);
        Window root_ret = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, w, &root_ret, &parent, &children, &n) == 0) break;
        if (children != nullptr) XFree(children);
        w = parent;
      }
    });
    tree_changed_ = false;
  }

  std::optional<WindowHandle> search(Window w, const std::string& title) {
    if (w != root_ && title_is(w, title)) return static_cast<WindowHandle>(w);
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, w, &root_ret, &parent, &children, &n) == 0) return std::nullopt;
    std::optional<WindowHandle> found;
    // Topmost first, as a window search over the stacking order would go.
    for (unsigned int i = n; i-- > 0 && !found;) found = search(children[i], title);
    if (children != nullptr) XFree(children);
    return found;
  }

  static constexpr std::chrono::seconds kRectRecheck{1};

  std::unique_ptr<DisplayLink> link_;
  Display* display_;
  xcb_connection_t* xcb_;
  Window root_;
  bool watching_ = false, known_ = false, tree_changed_ = false;
  WindowHandle known_window_ = 0;
  ScreenRect known_rect_;
  std::chrono::steady_clock::time_point known_until_{};
  std::vector<Window> watched_;  // the window first, then its ancestors
  bool has_randr_ = false, has_damage_ = false, has_shm_ = false;
  int randr_event_ = 0, damage_event_ = 0;
  bool monitors_stale_ = true;
  Atom net_wm_name_ = 0, utf8_ = 0;
  std::vector<ScreenRect> monitors_;
};

X11Duplication::X11Duplication(X11Connection& conn, ScreenRect monitor) : conn_(conn), monitor_(monitor) {
  update_areas();
}

bool X11Duplication::init(std::string& error) {
  Display* d = conn_.display();
  // Every change comes as its own rectangle, with nothing kept on the server
  // side: no request is needed to take the damage back.
  if (conn_.has_damage()) damage_ = XDamageCreate(d, conn_.root(), XDamageReportRawRectangles);
  if (conn_.has_randr()) XRRSelectInput(d, conn_.root(), RRScreenChangeNotifyMask);
  XSync(d, False);
  conn_.watch_structure(true);
  (void)error;
  return true;
}

X11Duplication::~X11Duplication() {
  Display* d = conn_.display();
  release_frame();
  conn_.watch_structure(false);
  // Without a server there is nothing to undo on its side; our memory still goes.
  const bool live = !conn_.lost();
  if (live && damage_ != 0) XDamageDestroy(d, damage_);
  if (live && conn_.has_randr()) XRRSelectInput(d, conn_.root(), 0);
  drop_shm();
}

void X11Duplication::update_areas() {
  areas_ = regions_;
  if (areas_.empty()) areas_.push_back({0, 0, monitor_.right - monitor_.left, monitor_.bottom - monitor_.top});
}

void X11Duplication::drop_shm() {
  for (XImage* img : images_) {
    img->data = nullptr;  // the segment's memory
    XDestroyImage(img);
  }
  images_.clear();
  shm_ready_ = false;
  if (shm_attached_) {
    if (!conn_.lost()) {
      XShmDetach(conn_.display(), &shm_);
      XSync(conn_.display(), False);
    }
    shmdt(shm_.shmaddr);
    shm_attached_ = false;
    shm_size_ = 0;
  }
}

bool X11Duplication::prepare_shm() {
  if (shm_ready_) return true;
  if (!conn_.has_shm() || shm_broken_) return false;
  shm_broken_ = true;  // until this attempt succeeds
  Display* d = conn_.display();
  const int scr = DefaultScreen(d);
  for (XImage* img : images_) {
    img->data = nullptr;
    XDestroyImage(img);
  }
  images_.clear();
  std::size_t need = 0;
  for (const ScreenRect& r : areas_) {
    XImage* img = XShmCreateImage(d, DefaultVisual(d, scr), static_cast<unsigned>(DefaultDepth(d, scr)), ZPixmap,
                                  nullptr, &shm_, static_cast<unsigned>(r.right - r.left),
                                  static_cast<unsigned>(r.bottom - r.top));
    if (img == nullptr) return false;
    images_.push_back(img);
    if (img->bits_per_pixel != 32) return false;
    need += static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
  }
  if (need > shm_size_) {
    for (XImage* img : images_) img->data = nullptr;
    std::vector<XImage*> keep;
    keep.swap(images_);
    drop_shm();
    images_.swap(keep);
    shm_.shmid = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
      const int code = catching_x_errors(d, [&] { XShmAttach(d, &shm_); });
      shm_attached_ = code == 0;
      if (!shm_attached_) shmdt(shm_.shmaddr);
    }
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!shm_attached_) return false;
    shm_size_ = need;
  }
  std::size_t offset = 0;
  for (XImage* img : images_) {
    img->data = shm_.shmaddr + offset;
    offset += static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
  }
  shm_ready_ = true;
  shm_broken_ = false;
  return true;
}

void X11Duplication::set_regions(const std::vector<ScreenRect>& regions) {
  if (regions == regions_) return;
  regions_ = regions;
  update_areas();
  shm_ready_ = false;
  // What was not read before may have changed unseen.
  changed_ = true;
}

int X11Duplication::drain_events() {
  Display* d = conn_.display();
  int damage = 0;
  // One read of the socket takes in whatever has arrived; the events are then
  // handled from Xlib's queue without further system calls. A broken
  // connection always claims pending events: look before reading each.
  int queued = conn_.lost() ? 0 : XEventsQueued(d, QueuedAfterReading);
  while (queued-- > 0 && !conn_.lost()) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (conn_.has_damage() && ev.type == conn_.damage_event() + XDamageNotify) {
      ++damage;
      const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      const bool before_taken = static_cast<std::int32_t>(static_cast<std::uint32_t>(n.serial) - taken_from_) < 0;
      if (before_taken) continue;  // nothing new to learn
      const ScreenRect hit{n.area.x - monitor_.left, n.area.y - monitor_.top, n.area.x + n.area.width - monitor_.left,
                           n.area.y + n.area.height - monitor_.top};
      if (!whole_ && !areas_.empty()) {
        whole_ = std::all_of(areas_.begin(), areas_.end(), [&](const ScreenRect& r) {
          return hit.left <= r.left && r.right <= hit.right && hit.top <= r.top && r.bottom <= hit.bottom;
        });
        if (whole_) changed_ = true;
      }
      if (changed_) continue;
      for (const ScreenRect& r : areas_) {
        if (hit.left < r.right && r.left < hit.right && hit.top < r.bottom && r.top < hit.bottom) {
          changed_ = true;
          break;
        }
      }
    } else if (ev.type == ConfigureNotify || ev.type == GravityNotify || ev.type == DestroyNotify) {
      conn_.structure_changed(false);
    } else if (ev.type == ReparentNotify) {
      conn_.structure_changed(true);
    } else if (conn_.has_randr() && ev.type == conn_.randr_event() + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&ev);
      conn_.monitors_changed();
      lost_ = true;
    }
  }
  return damage;
}

Result<ScreenChange> X11Duplication::wait_for_change(std::chrono::milliseconds timeout) {
  Display* d = conn_.display();
  ScreenChange out;
  out.width = static_cast<std::uint32_t>(monitor_.right - monitor_.left);
  out.height = static_cast<std::uint32_t>(monitor_.bottom - monitor_.top);
  if (conn_.lost()) return make_error(std::string(kLost));
  whole_ = false;
  drain_events();
  if (!conn_.has_damage()) {
    // No change notifications: pace plain grabs at the wait interval.
    if (!changed_ && !lost_) poll(nullptr, 0, static_cast<int>(timeout.count()));
    changed_ = true;
  }
  // Changes elsewhere on the screen wake us too: wait on until the time is up.
  // Once damage comes, its burst is followed in steps of kBurstGap until it is
  // over (or kBurstMax has passed) instead of waking for each of its events,
  // which come by the dozen when a frame is sent in pieces; and a changed
  // picture is taken once the frame is whole, not while it is being drawn.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!lost_ && !conn_.lost()) {
    if (!changed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Read once the burst has had time to arrive, not event by event.
    }
    if (!conn_.has_damage()) break;
    // A frame presented whole is taken at once: no step to see its burst end.
    drain_events();
    const auto burst_until = std::chrono::steady_clock::now() + kBurstMax;
    while (!whole_ && !lost_ && !conn_.lost()) {
      const auto left = std::min(kBurstGap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                burst_until - std::chrono::steady_clock::now()));
      if (left.count() <= 0) break;
      poll(nullptr, 0, static_cast<int>(left.count()));
      if (drain_events() == 0) break;
    }
    if (changed_) break;
  }
  if (conn_.lost()) return make_error(std::string(kLost));
  if (lost_) return make_error(ErrorKind::AccessLost, "the monitor set-up changed");
  out.changed = changed_;
  return out;
}

Result<DesktopImage> X11Duplication::take() {
  Display* d = conn_.display();
  DesktopImage out;
  out.width = static_cast<std::uint32_t>(monitor_.right - monitor_.left);
  out.height = static_cast<std::uint32_t>(monitor_.bottom - monitor_.top);
  const auto fail = [&](std::string error) -> Result<DesktopImage> {
    release_frame();
    return make_error(std::move(error));
  };
  if (conn_.lost()) return fail(kLost);
  changed_ = false;
  taken_from_ = static_cast<std::uint32_t>(NextRequest(d));
  const std::vector<ScreenRect>& parts = areas_;
  std::vector<const XImage*>& pictures = pictures_;
  pictures.clear();
  int code = 0;
  bool ok = true;
  {
    // Requests with replies report their errors on the spot: no sync needed.
    XErrorTrap trap;
    if (prepare_shm()) {
      // Every part asked for at once, then the answers collected: one round
      // trip for the lot.
      xcb_connection_t* c = conn_.xcb();
      std::vector<xcb_shm_get_image_cookie_t>& asked = asked_;
      asked.clear();
      for (std::size_t k = 0; k < parts.size(); ++k) {
        asked.push_back(xcb_shm_get_image(
            c, static_cast<xcb_drawable_t>(conn_.root()), static_cast<std::int16_t>(monitor_.left + parts[k].left),
            static_cast<std::int16_t>(monitor_.top + parts[k].top), static_cast<std::uint16_t>(parts[k].right - parts[k].left),
            static_cast<std::uint16_t>(parts[k].bottom - parts[k].top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
            static_cast<xcb_shm_seg_t>(shm_.shmseg), static_cast<std::uint32_t>(images_[k]->data - shm_.shmaddr)));
      }
      if (!asked.empty()) taken_from_ = asked.front().sequence;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        xcb_generic_error_t* e = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, asked[k], &e);
        if (reply == nullptr) {
          ok = false;
          if (e != nullptr && code == 0) code = e->error_code;
        }
        std::free(reply);
        std::free(e);
        pictures.push_back(images_[k]);
      }
    } else {
      for (std::size_t k = 0; k < parts.size() && ok && trap.code() == 0; ++k) {
        XImage* img = XGetImage(d, conn_.root(), monitor_.left + parts[k].left, monitor_.top + parts[k].top,
                                static_cast<unsigned>(parts[k].right - parts[k].left),
                                static_cast<unsigned>(parts[k].bottom - parts[k].top), AllPlanes, ZPixmap);
        if (img != nullptr) fallback_.push_back(img);
        ok = img != nullptr;
        pictures.push_back(img);
      }
    }
    if (code == 0) code = trap.code();
  }
  if (conn_.lost()) return fail(kLost);
  if (!ok || code != 0 || pictures.size() != parts.size()) {
    changed_ = true;  // look again next time
    return fail(code != 0 ? x_error_text(d, code) : std::string("screen grab failed"));
  }
  for (const XImage* img : pictures) {
    if (img->bits_per_pixel != 32) return fail("unsupported screen format");
  }
  if (regions_.empty()) {
    out.data = reinterpret_cast<const std::uint8_t*>(pictures[0]->data);
    out.row_pitch = static_cast<std::uint32_t>(pictures[0]->bytes_per_line);
  } else {
    out.parts.reserve(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      out.parts.push_back({parts[k], reinterpret_cast<const std::uint8_t*>(pictures[k]->data),
                                 static_cast<std::uint32_t>(pictures[k]->bytes_per_line)});
    }
  }
  return out;
}

void X11Duplication::release_frame() {
  for (XImage* img : fallback_) XDestroyImage(img);
  fallback_.clear();
}

}  // namespace

Result<std::unique_ptr<ScreenConnection>> X11ScreenAccess::connect() {
  auto link = DisplayLink::open();
  if (link == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return make_error("cannot open X display " + std::string(name != nullptr ? name : "(DISPLAY not set)"));
  }
  return std::unique_ptr<ScreenConnection>(std::make_unique<X11Connection>(std::move(link), use_shm_));
}

}  // namespace quillon
