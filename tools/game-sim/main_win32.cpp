// game-sim for Windows: the same stand-in as on X11 (same drawing, scenario,
// options and log lines), in a Win32 window titled "Fellowship" that reads the
// keys it is sent from its message queue. Log times are milliseconds of the
// system's monotonic clock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace {

using gamesim::kNever;

std::atomic<bool> g_stop_requested{false};
DWORD g_main_thread = 0;

BOOL WINAPI on_console_event(DWORD) {
  g_stop_requested = true;
  PostThreadMessageW(g_main_thread, WM_NULL, 0, 0);  // wakes the wait
  return TRUE;
}

std::int64_t mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const wchar_t kClassName[] = L"QuillonGameSim";

bool is_shift(WPARAM vk) { return vk == VK_SHIFT || vk == VK_LSHIFT || vk == VK_RSHIFT; }

// Hotkey text for a key message: "4", "Q", "s-Q"; function keys by name,
// other keys by their virtual-key code. Empty for modifier keys, which only
// matter through the state of the next key.
std::string key_text(WPARAM vk, bool shift) {
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
      return {};
    default:
      break;
  }
  std::string base;
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) {
    base = std::string(1, static_cast<char>(vk));
  } else if (vk >= VK_F1 && vk <= VK_F24) {
    base = "F" + std::to_string(vk - VK_F1 + 1);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "vk_0x%02x", static_cast<unsigned>(vk));
    base = buf;
  }
  return shift ? "s-" + base : base;
}

class GameWindow final : public gamesim::FrameWindow {
 public:
  explicit GameWindow(gamesim::Frame& frame) : frame_(frame) {}
  ~GameWindow() override {
    close();
    if (back_dc_ != nullptr) {
      SelectObject(back_dc_, old_);
      DeleteObject(back_);
      DeleteDC(back_dc_);
    }
  }
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  bool init(std::string& error) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &GameWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0) {
      error = "cannot register the window class";
      return false;
    }
    // The frame lives in a bitmap of the screen's kind; windows are painted from it.
    back_dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = frame_.width;
    info.bmiHeader.biHeight = -frame_.height;  // top-down, as the frame
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    back_ = back_dc_ != nullptr ? CreateDIBSection(back_dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (back_ == nullptr || bits == nullptr) {
      error = "cannot create the window image";
      return false;
    }
    old_ = SelectObject(back_dc_, back_);
    back_bits_ = static_cast<std::uint32_t*>(bits);
    return true;
  }

  bool is_open() const override { return hwnd_ != nullptr; }
  HWND id() const { return hwnd_; }

  // A borderless window at (0, 0): its window rectangle is its picture, as the
  // calibration's window coordinates assume.
  void open() override {
    if (hwnd_ != nullptr) return;
    copy_to_back({0, 0, frame_.width, frame_.height});
    hwnd_ = CreateWindowExW(0, kClassName, L"Fellowship", WS_POPUP, 0, 0, frame_.width, frame_.height, nullptr,
                            nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) return;
    ShowWindow(hwnd_, SW_SHOW);
    // A game takes the keyboard when it appears; SendInput goes to the focus.
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    UpdateWindow(hwnd_);
  }

  void close() override {
    if (hwnd_ == nullptr) return;
    HWND w = hwnd_;
    hwnd_ = nullptr;
    DestroyWindow(w);
  }

  void put(gamesim::Rect r) override {
    if (hwnd_ == nullptr) return;
    const gamesim::Rect c = clip(r);
    if (c.w <= 0 || c.h <= 0) return;
    copy_to_back(c);
    blit(c);
  }

  // Pieces here are bands of rows.
  void present(bool whole) override {
    if (hwnd_ == nullptr) return;
    copy_to_back({0, 0, frame_.width, frame_.height});
    if (whole) {
      blit({0, 0, frame_.width, frame_.height});
      return;
    }
    constexpr int kBand = 64;
    for (int y = 0; y < frame_.height; y += kBand) blit({0, y, frame_.width, std::min(kBand, frame_.height - y)});
  }

  // What the message procedure saw since the last call.
  bool take_close_request() { return std::exchange(close_requested_, false); }
  std::vector<std::string>& keys() { return keys_; }

 private:
  gamesim::Rect clip(gamesim::Rect r) const {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, frame_.width), y1 = std::min(r.y + r.h, frame_.height);
    return {x0, y0, x1 - x0, y1 - y0};
  }

  void copy_to_back(gamesim::Rect r) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(frame_.width) +
                             static_cast<std::size_t>(r.x);
      std::memcpy(back_bits_ + at, frame_.px.data() + at, static_cast<std::size_t>(r.w) * 4);
    }
  }

  void blit(gamesim::Rect r) {
    HDC dc = GetDC(hwnd_);
    if (dc == nullptr) return;
    GdiFlush();
    BitBlt(dc, r.x, r.y, r.w, r.h, back_dc_, r.x, r.y, SRCCOPY);
    ReleaseDC(hwnd_, dc);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<GameWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const RECT& u = ps.rcPaint;
        BitBlt(dc, u.left, u.top, u.right - u.left, u.bottom - u.top, self->back_dc_, u.left, u.top, SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;  // the paint covers everything
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        if (is_shift(wp)) self->shift_down_ = true;
        std::string text = key_text(wp, self->shift_down_);
        if (!text.empty()) self->keys_.push_back(std::move(text));
        return 0;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
        if (is_shift(wp)) self->shift_down_ = false;
        return 0;
      case WM_CLOSE:
        self->close_requested_ = true;
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  gamesim::Frame& frame_;
  HWND hwnd_ = nullptr;
  HDC back_dc_ = nullptr;
  HBITMAP back_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* back_bits_ = nullptr;  // 0x00RRGGBB, the frame's own layout
  bool close_requested_ = false;
  // Followed from the messages themselves, as the keys arrived: the thread's
  // key state is not told of a Shift sent under its left-hand name everywhere.
  bool shift_down_ = false;
  std::vector<std::string> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  gamesim::Setup setup;
  if (auto status = gamesim::read_setup(argc, argv, setup)) return *status;
  // Pixels as the screen has them, whatever the desktop's scaling.
  SetProcessDPIAware();
  g_main_thread = GetCurrentThreadId();
  SetConsoleCtrlHandler(on_console_event, TRUE);

  gamesim::Run run(setup);
  GameWindow window(run.frame());
  std::string error;
  if (!window.init(error)) {
    std::fprintf(stderr, "game-sim: %s\n", error.c_str());
    return 1;
  }
  run.start(mono_ms(), window);
  if (!window.is_open()) {
    std::fprintf(stderr, "game-sim: cannot open the window\n");
    return 1;
  }

  std::string reason = "signal";
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    for (const std::string& text : window.keys()) run.key(text, mono_ms());
    window.keys().clear();
    if (window.take_close_request()) {
      reason = "closed_by_user";
      break;
    }
    if (g_stop_requested) break;
    if (!run.step(mono_ms(), window)) {
      reason = "duration";
      break;
    }
    const std::int64_t wake = run.next_wake();
    DWORD timeout = INFINITE;
    if (wake != kNever) timeout = static_cast<DWORD>(std::clamp<std::int64_t>(wake - mono_ms(), 0, 24 * 3600 * 1000));
    MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  run.stop(mono_ms(), reason);
  window.close();
  return 0;
}
