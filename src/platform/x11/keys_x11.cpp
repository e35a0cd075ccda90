/*
 * Sends key and button events to the X server through XTest, and reads which keys and buttons are
 * down or waits for new input. Sender and reader each own a WorkerDisplay, which reconnects on
 * use, and guard it with a mutex because it does no locking itself. The sender turns a keysym into
 * a key code, binding a spare one if needed, and notes in held_ what it presses itself. The reader
 * asks the server for its state, or reuses one answer between begin_reads and end_reads.
 */
#include "platform/x11/keys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quillon {

// A server without XTest fails this check, so the link is dropped and get() tries again after
// kRetry.
X11KeySender::X11KeySender(const std::string& display_name)
    : display_(display_name, "[input]", [](Display* d) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) != 0;
      }) {}

// Does not connect yet; the first use does. open() below tries at once and gives nullptr if that
// fails.
std::unique_ptr<X11KeySender> X11KeySender::reconnecting(const std::string& display_name) {
  return std::unique_ptr<X11KeySender>(new X11KeySender(display_name));
}

std::unique_ptr<X11KeySender> X11KeySender::open(const std::string& display_name) {
  auto sender = reconnecting(display_name);
  if (sender->display_.get() == nullptr) return nullptr;
  return sender;
}

void X11KeySender::send(const KeyEvent& event) {
  if (event.kind == KeyEvent::Kind::MouseButton) {
    send_button(event);
    return;
  }
  auto syms = keysyms_for_event(event.vk, event.extended);
  if (syms.empty()) return;
  std::lock_guard<std::mutex> l(mutex_);
  Display* d = display_.get();
  if (d == nullptr) return;
  // Keysym lookup may reload the keyboard map and does not survive the server
  // vanishing underneath it; a round trip first finds a broken connection safely.
  XSync(d, False);
  if (display_.lost()) return;
  // Only the first keysym is sent, and true allows key_code to change the server's keyboard map
  // for it.
  const std::uint32_t code = key_code(d, syms.front(), true);
  if (code == 0) return;
  // Marked held before the server can show the key down, and let go only
  // after the server has handled the release (the sync waits for that), so
  // the keyboard state never shows a press of ours that is not marked.
  if (!event.key_up) held_.press(code);
  XTestFakeKeyEvent(d, static_cast<unsigned>(code), event.key_up ? False : True, CurrentTime);
  XSync(d, False);
  if (event.key_up) held_.release(code, SteadyClock::now());
}

// Pressed where the pointer is, as the user's button would be.
void X11KeySender::send_button(const KeyEvent& event) {
  const unsigned button = x_button_for_vk(event.vk);
  if (button == 0) return;
  std::lock_guard<std::mutex> l(mutex_);
  Display* d = display_.get();
  if (d == nullptr) return;
  XSync(d, False);
  if (display_.lost()) return;
  // The offset keeps buttons apart from key codes in held_: button 1 is stored as kButtonBase + 1,
  // not as code 1.
  if (!event.key_up) held_.press(kButtonBase + button);
  XTestFakeButtonEvent(d, button, event.key_up ? False : True, CurrentTime);
  XSync(d, False);
  if (event.key_up) held_.release(kButtonBase + button, SteadyClock::now());
}

// Any keysym of the key is enough for a yes. Nothing is bound here, since a question must not
// change the keyboard map. Without a connection the answer for a key is false.
bool X11KeySender::held_since(std::uint32_t vk, TimePoint since) {
  std::lock_guard<std::mutex> l(mutex_);
  if (unsigned button = x_button_for_vk(vk); button != 0) return held_.held_since(kButtonBase + button, since);
  auto syms = keysyms_for_vk(vk);
  Display* d = display_.get();
  if (d == nullptr || display_.lost()) return false;
  for (unsigned long sym : syms) {
    const std::uint32_t code = key_code(d, sym, false);
    if (code != 0 && held_.held_since(code, since)) return true;
  }
  return false;
}

namespace {

// Whether the server's map gives the key code this keysym first.
bool names_first(Display* d, std::uint32_t code, KeySym sym) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per);
  if (syms == nullptr) return false;
  const bool same = per > 0 && syms[0] == sym;
  XFree(syms);
  return same;
}

// The highest key code without any keysym; 0 when every code has one.
std::uint32_t spare_code(Display* d) {
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (map == nullptr) return 0;
  std::uint32_t found = 0;
  for (int code = max; code >= min && found == 0; --code) {
    bool empty = true;
    // The map is one flat array with per entries for each code. With min 8 and per 7, entry 2 of
    // code 10 is at (10 - 8) * 7 + 2 = 16.
    for (int i = 0; i < per && empty; ++i) empty = map[(code - min) * per + i] == NoSymbol;
    if (empty) found = static_cast<std::uint32_t>(code);
  }
  XFree(map);
  return found;
}

}  // namespace

// Tries the keyboard map first, then the codes bound earlier, then a spare code if bind is set.
// Returns 0 when none will do. The caller holds mutex_.
std::uint32_t X11KeySender::key_code(Display* d, unsigned long sym, bool bind) {
  if (KeyCode code = XKeysymToKeycode(d, sym); code != 0) return code;
  auto it = bound_.find(sym);
  if (!bind) return it == bound_.end() ? 0 : it->second;
  // Checked each time: another client may have remapped it, or the server
  // behind the connection may be a new one.
  if (it != bound_.end() && names_first(d, it->second, sym)) return it->second;
  const std::uint32_t code = spare_code(d);
  if (code == 0) return 0;
  KeySym one = sym;
  XChangeKeyboardMapping(d, static_cast<int>(code), 1, &one, 1);
  // The round trip shows whether the link survived, so bound_ does not record a code after a loss
  // seen here.
  XSync(d, False);
  if (display_.lost()) return 0;
  bound_[sym] = code;
  return code;
}

X11KeyboardState::X11KeyboardState(const std::string& display_name)
    : display_(display_name, "[hotkey]", [this](Display* d) {
        int event = 0, error = 0;
        // This setup runs again for each new connection, and the next server may lack the
        // extension.
        xi2_ = false;
        if (XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error)) {
          // 2.1 and later report raw events during another client's grab too.
          int major = 2, minor = 2;
          xi2_ = XIQueryVersion(d, &major, &minor) == Success;
        }
        if (xi2_) {
          unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
          XISetMask(bits, XI_RawKeyPress);
          XISetMask(bits, XI_RawKeyRelease);
          XISetMask(bits, XI_RawButtonPress);
          XISetMask(bits, XI_RawButtonRelease);
          XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
          // Raw events are delivered only through the root window.
          XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
          XFlush(d);
        }
        // Accepted even without XInput 2: keys can still be read, while button_down answers false
        // and wait_for_input Unsupported.
        return true;
      }),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11KeyboardState::~X11KeyboardState() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::unique_ptr<X11KeyboardState> X11KeyboardState::reconnecting(const std::string& display_name) {
  return std::unique_ptr<X11KeyboardState>(new X11KeyboardState(display_name));
}

std::unique_ptr<X11KeyboardState> X11KeyboardState::open(const std::string& display_name) {
  auto state = reconnecting(display_name);
  if (state->display_.get() == nullptr) return nullptr;
  return state;
}

// The caller holds mutex_. XInput is asked because the core pointer state covers only buttons 1 to
// 5. A failed query leaves buttons_known_ unset, so the next call asks again.
bool X11KeyboardState::button_down(Display* d, unsigned button) {
  if (!xi2_ || button >= 32) return false;
  if (!batching_ || !buttons_known_) {
    buttons_ = 0;
    int device = 0;
    if (!XIGetClientPointer(d, None, &device)) return false;
    Window root_ret = 0, child = 0;
    double rx = 0, ry = 0, wx = 0, wy = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    if (!XIQueryPointer(d, device, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &buttons, &mods,
                        &group)) {
      return false;
    }
    for (unsigned b = 0; b < 32 && static_cast<int>(b) < buttons.mask_len * 8; ++b) {
      if (XIMaskIsSet(buttons.mask, b)) buttons_ |= 1u << b;
    }
    XFree(buttons.mask);
    // Outside a batch this stays false, and each call asks the server afresh.
    buttons_known_ = batching_;
  }
  return (buttons_ >> button) & 1u;
}

// Until end_reads, the first key read and the first button read each fetch the state once and
// later ones reuse it. Old answers are dropped here so that a batch starts fresh.
void X11KeyboardState::begin_reads() {
  std::lock_guard<std::mutex> l(mutex_);
  batching_ = true;
  keys_known_ = buttons_known_ = false;
}

void X11KeyboardState::end_reads() {
  std::lock_guard<std::mutex> l(mutex_);
  batching_ = keys_known_ = buttons_known_ = false;
}

bool X11KeyboardState::is_down(std::uint32_t vk) {
  std::lock_guard<std::mutex> l(mutex_);
  Display* d = display_.get();
  if (d == nullptr) return false;
  if (unsigned button = x_button_for_vk(vk); button != 0) return button_down(d, button);
  auto syms = keysyms_for_vk(vk);
  if (syms.empty()) return false;
  if (!batching_ || !keys_known_) {
    XQueryKeymap(d, keys_);
    if (display_.lost()) return false;  // before the keysym lookup, which would not survive it
    keys_known_ = batching_;
  }
  for (unsigned long sym : syms) {
    KeyCode code = XKeysymToKeycode(d, sym);
    // One bit for each key code, eight to a byte: code 38 is bit 6 of byte 4.
    if (code != 0 && (keys_[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

// Empties the queue even after a match, so a burst of events counts as one input. Reading no more
// than the number queued keeps XNextEvent from blocking.
bool X11KeyboardState::take_input(Display* d) {
  // As in is_down: a broken connection claims pending events, so look before each.
  int queued = display_.lost() ? 0 : XEventsQueued(d, QueuedAfterReading);
  bool input = false;
  while (queued-- > 0 && !display_.lost()) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) input = true;
  }
  return input;
}

// Returns Timeout for a stop request too, so the caller checks the token. Unsupported means there
// is no usable connection, XInput 2 or eventfd to wait on.
KeyboardState::Wait X11KeyboardState::wait_for_input(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  using Steady = std::chrono::steady_clock;
  const auto until = Steady::now() + timeout;
  int fd = -1;
  {
    std::lock_guard<std::mutex> l(mutex_);
    Display* d = display_.get();
    if (d == nullptr || !xi2_ || wake_fd_ < 0) return Wait::Unsupported;
    // An event read along with an earlier reply already sits in the queue.
    if (take_input(d)) return Wait::Input;
    if (display_.lost()) return Wait::Unsupported;
    // poll sends nothing itself, so requests still in Xlib's buffer must go out first.
    XFlush(d);
    // Only the descriptor leaves the lock, so is_down can run on another thread during the poll.
    fd = ConnectionNumber(d);
  }
  // Runs at once if the stop came earlier, and otherwise wakes the poll from the stopping thread.
  std::stop_callback on_stop(stop, [this] {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    // Rounded up: 0.3 ms left becomes 1, where rounding down would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
    if (left.count() <= 0) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = poll(p, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && p[1].revents != 0) {
      // Reset because a stop that came as an earlier wait ended may have left it readable, and
      // poll would then keep returning at once. The loop condition decides whether to stop.
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if (n <= 0 || p[0].revents == 0) continue;
    std::lock_guard<std::mutex> l(mutex_);
    Display* d = display_.get();
    // get() may have dropped the link and opened another since the lock was released, and fd would
    // then belong to the old one.
    if (d == nullptr || ConnectionNumber(d) != fd) return Wait::Unsupported;
    if (take_input(d)) return Wait::Input;
    if (display_.lost()) return Wait::Unsupported;
  }
  return Wait::Timeout;
}

}  // namespace quillon
