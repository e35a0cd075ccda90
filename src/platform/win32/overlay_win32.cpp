#include "platform/win32/overlay_win32.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_name.h"
#include "platform/win32/own_windows.h"
#include "platform/win32/windows_lean.h"

namespace quillon {
namespace {

constexpr wchar_t kClassName[] = L"OrvexCalOverlay";
constexpr BYTE kAlpha = 120;
constexpr UINT kRepaintMessage = WM_APP + 1;  // the shapes changed
constexpr UINT kCloseMessage = WM_APP + 2;    // the surface is closing

// What the window procedure (on the window's thread) and the surface share.
struct OverlayWindow {
  std::mutex mutex;
  std::vector<OverlayInput> inputs;
  std::vector<OverlayShape> shapes;
  // One repaint request in the queue at a time, however often paint() is called.
  std::atomic<bool> repaint_posted{false};
  // The window is gone: its handle is nobody's to post to any more.
  std::atomic<bool> destroyed{false};

  // Window thread only.
  bool closing = false;
  HDC back_dc = nullptr;
  HBITMAP back_bitmap = nullptr;
  HGDIOBJ back_previous = nullptr;
  int back_width = 0, back_height = 0;

  void push(OverlayInput::Kind kind, POINT p = {0, 0}) {
    std::lock_guard<std::mutex> l(mutex);
    inputs.push_back({kind, static_cast<int>(p.x), static_cast<int>(p.y)});
  }

  void drop_back_buffer() {
    if (back_dc == nullptr) return;
    SelectObject(back_dc, back_previous);
    DeleteObject(back_bitmap);
    DeleteDC(back_dc);
    back_dc = nullptr;
    back_bitmap = nullptr;
  }
};

// The pointer position of a mouse message, in screen coordinates.
POINT screen_point(HWND hwnd, LPARAM lp) {
  POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  ClientToScreen(hwnd, &p);
  return p;
}

void draw_shapes(HDC dc, const std::vector<OverlayShape>& shapes) {
  std::map<int, HPEN> pens;
  const auto pen = [&](int width) {
    width = std::max(width, 1);
    auto it = pens.find(width);
    if (it == pens.end()) it = pens.emplace(width, CreatePen(PS_SOLID, width, RGB(255, 255, 255))).first;
    return it->second != nullptr ? static_cast<HGDIOBJ>(it->second) : GetStockObject(WHITE_PEN);
  };
  const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(WHITE_PEN));
  const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  for (const OverlayShape& s : shapes) {
    SelectObject(dc, pen(s.pen));
    switch (s.kind) {
      case OverlayShape::Kind::Box:
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, s.x0, s.y0, s.x1, s.y1);
        break;
      case OverlayShape::Kind::Line:
        MoveToEx(dc, s.x0, s.y0, nullptr);
        LineTo(dc, s.x1, s.y1);
        break;
      case OverlayShape::Kind::Dot:
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        Ellipse(dc, s.x0, s.y0, s.x1, s.y1);
        break;
      case OverlayShape::Kind::Ellipse:
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        Ellipse(dc, s.x0, s.y0, s.x1, s.y1);
        break;
    }
  }
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  for (auto& [width, p] : pens) {
    if (p != nullptr) DeleteObject(p);
  }
}

// The whole frame is drawn off screen and copied at once, so a drag does not flicker.
void paint(HWND hwnd, OverlayWindow& w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  if (w.back_dc == nullptr || w.back_width != width || w.back_height != height) {
    w.drop_back_buffer();
    w.back_dc = CreateCompatibleDC(dc);
    w.back_bitmap = w.back_dc != nullptr ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (w.back_bitmap == nullptr) {
      if (w.back_dc != nullptr) DeleteDC(w.back_dc);
      w.back_dc = nullptr;
    } else {
      w.back_previous = SelectObject(w.back_dc, w.back_bitmap);
      w.back_width = width;
      w.back_height = height;
    }
  }
  std::vector<OverlayShape> shapes;
  {
    std::lock_guard<std::mutex> l(w.mutex);
    shapes = w.shapes;
  }
  // Without a back buffer, straight onto the window.
  HDC target = w.back_dc != nullptr ? w.back_dc : dc;
  FillRect(target, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  draw_shapes(target, shapes);
  if (target != dc) BitBlt(dc, 0, 0, width, height, target, 0, 0, SRCCOPY);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK overlay_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* w = reinterpret_cast<OverlayWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  using K = OverlayInput::Kind;
  switch (msg) {
    case WM_LBUTTONDOWN:
      SetCapture(hwnd);  // the release comes here wherever it happens
      w->push(K::ButtonDown, screen_point(hwnd, lp));
      return 0;
    case WM_MOUSEMOVE:
      w->push(K::Motion, screen_point(hwnd, lp));
      return 0;
    case WM_LBUTTONUP:
      w->push(K::ButtonUp, screen_point(hwnd, lp));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wp == VK_ESCAPE) w->push(K::Escape);
      return 0;  // other keys, Alt+F4 among them, are swallowed
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting covers the whole window
    case WM_PAINT:
      paint(hwnd, *w);
      return 0;
    case kRepaintMessage:
      w->repaint_posted = false;
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return 0;
    case kCloseMessage:
      w->closing = true;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (GetCapture() == hwnd) ReleaseCapture();
      // Taken down by anything but the surface: the caller learns it from poll().
      if (!w->closing) w->push(K::Closed);
      w->drop_back_buffer();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      remove_own_window(hwnd);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      w->destroyed = true;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Windows hands the foreground on only from the thread that holds it; when a
// plain request is refused, the overlay's thread shares that thread's input
// state for a moment and asks again.
void take_foreground(HWND hwnd) {
  if (SetForegroundWindow(hwnd) != 0 && GetForegroundWindow() == hwnd) {
    SetFocus(hwnd);
    return;
  }
  HWND front = GetForegroundWindow();
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = front != nullptr ? GetWindowThreadProcessId(front, nullptr) : 0;
  const bool attached = theirs != 0 && theirs != mine && AttachThreadInput(mine, theirs, TRUE) != 0;
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  if (attached) AttachThreadInput(mine, theirs, FALSE);
}

struct Opened {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::string error;
};

// The overlay's thread: makes the window, reports, then runs its message loop
// until the window is destroyed.
void run_window(const std::shared_ptr<OverlayWindow>& w, std::promise<Opened>& opened) {
  name_this_thread("overlay");
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (module == nullptr) {
    opened.set_value({nullptr, 0, "GetModuleHandle failed"});
    return;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = overlay_procedure;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // already there from an earlier run: fine
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Calibration", WS_POPUP,
                              0, 0, width, height, nullptr, nullptr, module, w.get());
  if (hwnd == nullptr) {
    opened.set_value({nullptr, 0, "Window failed"});
    return;
  }
  SetLayeredWindowAttributes(hwnd, 0, kAlpha, LWA_ALPHA);
  // It lies over the game while the user draws: the capture must see the game.
  keep_out_of_capture(hwnd, "calibration");
  ShowWindow(hwnd, SW_SHOW);
  take_foreground(hwnd);
  UpdateWindow(hwnd);
  SetCapture(hwnd);
  opened.set_value({hwnd, GetCurrentThreadId(), ""});
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class Win32OverlaySurface final : public OverlaySurface {
 public:
  Win32OverlaySurface(std::shared_ptr<OverlayWindow> window, HWND hwnd, DWORD thread_id, std::thread thread)
      : window_(std::move(window)), hwnd_(hwnd), thread_id_(thread_id), thread_(std::move(thread)) {}

  ~Win32OverlaySurface() override {
    // Only this surface's thread destroys the window, and a window already gone
    // has ended that thread's loop.
    if (!window_->destroyed && PostMessageW(hwnd_, kCloseMessage, 0, 0) == 0) {
      PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }
    if (thread_.joinable()) thread_.join();
  }
  Win32OverlaySurface(const Win32OverlaySurface&) = delete;
  Win32OverlaySurface& operator=(const Win32OverlaySurface&) = delete;

  void poll(std::vector<OverlayInput>& out) override {
    std::lock_guard<std::mutex> l(window_->mutex);
    out.insert(out.end(), window_->inputs.begin(), window_->inputs.end());
    window_->inputs.clear();
  }

  bool escape_down() override { return (static_cast<std::uint16_t>(GetAsyncKeyState(VK_ESCAPE)) & 0x8000u) != 0; }

  void paint(const std::vector<OverlayShape>& shapes) override {
    {
      std::lock_guard<std::mutex> l(window_->mutex);
      window_->shapes = shapes;
    }
    if (window_->destroyed) return;
    if (!window_->repaint_posted.exchange(true) && PostMessageW(hwnd_, kRepaintMessage, 0, 0) == 0) {
      window_->repaint_posted = false;
    }
  }

 private:
  std::shared_ptr<OverlayWindow> window_;
  HWND hwnd_;
  DWORD thread_id_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<OverlaySurface>> Win32Overlay::open() {
  auto window = std::make_shared<OverlayWindow>();
  std::promise<Opened> promise;
  std::future<Opened> result = promise.get_future();
  std::thread thread([window, promise = std::move(promise)]() mutable { run_window(window, promise); });
  Opened opened = result.get();
  if (opened.hwnd == nullptr) {
    thread.join();
    return make_error(opened.error);
  }
  return std::unique_ptr<OverlaySurface>(
      std::make_unique<Win32OverlaySurface>(std::move(window), opened.hwnd, opened.thread_id, std::move(thread)));
}

}  // namespace quillon
