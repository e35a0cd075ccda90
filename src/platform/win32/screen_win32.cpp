#include "platform/win32/screen_win32.h"

#include "platform/win32/windows_lean.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "platform/win32/duplication_dxgi.h"
#include "platform/win32/duplication_gdi.h"
#include "platform/win32/own_windows.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace quillon {
namespace {

HWND to_hwnd(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }

struct TitleSearch {
  std::wstring title;
  std::vector<wchar_t> buffer;
  HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<TitleSearch*>(param);
  // Never sends the window a message, so a hung window (the game's, or one of
  // ours) cannot hold up the search. One character more than the title tells
  // a longer title apart.
  const int n = InternalGetWindowText(window, search.buffer.data(), static_cast<int>(search.buffer.size()));
  if (n == static_cast<int>(search.title.size()) &&
      std::wmemcmp(search.buffer.data(), search.title.data(), search.title.size()) == 0) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

// DWM's word on whether a window is cloaked (shown by its style, yet not drawn:
// on another virtual desktop, or a suspended app's). Looked up at run time;
// where DWM is missing or does not know, nothing is cloaked.
bool cloaked(HWND window) {
  using GetAttribute = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
  static const GetAttribute get = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwm == nullptr) return GetAttribute{nullptr};
    return reinterpret_cast<GetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")));
  }();
  if (get == nullptr) return false;
  constexpr DWORD kCloakedAttribute = 14;  // DWMWA_CLOAKED
  DWORD value = 0;
  return SUCCEEDED(get(window, kCloakedAttribute, &value, sizeof value)) && value != 0;
}

struct AboveSearch {
  HWND game = nullptr;  // a top-level window
  std::vector<OwnWindow> registered;
  DWORD pid = 0;
  std::vector<ScreenRect> found;
};

// Ours: made by this process or registered, unless the system keeps it out
// of the picture.
bool shows_as_ours(const AboveSearch& s, HWND w) {
  for (const OwnWindow& o : s.registered) {
    if (o.hwnd == w) return !o.excluded_from_capture;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == s.pid;
}

// Top to bottom, so everything before the game lies above it.
BOOL CALLBACK add_own_above(HWND w, LPARAM param) {
  auto& s = *reinterpret_cast<AboveSearch*>(param);
  if (w == s.game) return FALSE;
  if (!IsWindowVisible(w) || IsIconic(w) || !shows_as_ours(s, w) || cloaked(w)) return TRUE;
  RECT r{};
  if (GetWindowRect(w, &r) != 0 && r.right > r.left && r.bottom > r.top) {
    s.found.push_back({r.left, r.top, r.right, r.bottom});
  }
  return TRUE;
}

BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT rect, LPARAM param) {
  reinterpret_cast<std::vector<ScreenRect>*>(param)->push_back({rect->left, rect->top, rect->right, rect->bottom});
  return TRUE;
}

class Win32ScreenConnection final : public ScreenConnection {
 public:
  Win32ScreenConnection(bool try_duplication, std::atomic<bool>& told_gdi)
      : try_duplication_(try_duplication), told_gdi_(told_gdi) {}

  std::optional<WindowHandle> find_window(const std::string& title) override {
    TitleSearch search;
    search.title = widen(title);
    if (search.title.empty() && !title.empty()) return std::nullopt;  // not UTF-8
    search.buffer.resize(search.title.size() + 2);
    // Top to bottom, as FindWindow goes.
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return std::nullopt;
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(search.found));
  }

  Result<ScreenRect> window_rect(WindowHandle window) override {
    RECT r{};
    if (GetWindowRect(to_hwnd(window), &r) == 0) return make_error(last_error_text());
    return ScreenRect{r.left, r.top, r.right, r.bottom};
  }

  // Asked anew on each call: the capture looks once a frame, and the answer
  // follows monitors plugged in or rearranged.
  const std::vector<ScreenRect>& monitors() override {
    monitors_.clear();
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors_));
    return monitors_;
  }

  Result<std::unique_ptr<DesktopDuplication>> duplicate_monitor(std::size_t index) override {
    const auto& all = monitors();
    if (index >= all.size()) return make_error(ErrorKind::NotFound, "no such monitor");
    const ScreenRect monitor = all[index];
    if (try_duplication_) {
      auto dup = open_dxgi_duplication(monitor);
      if (dup) return dup;
      if (!told_gdi_.exchange(true)) {
        console_line("[capture] Desktop duplication unavailable (" + dup.message() + "), reading the screen with GDI");
      }
    }
    return open_gdi_duplication(monitor);
  }

  Result<void> grab(const ScreenRect& area, std::vector<std::uint8_t>& bgra) override;

  // Keys go to the foreground window's thread, to the focus inside it.
  KeyFocus key_focus(WindowHandle window) override {
    HWND game = to_hwnd(window);
    if (IsWindow(game) == 0) return KeyFocus::Unknown;
    HWND front = GetForegroundWindow();
    if (front == nullptr) return KeyFocus::Elsewhere;
    if (front == game || GetAncestor(front, GA_ROOT) == GetAncestor(game, GA_ROOT)) return KeyFocus::Inside;
    return KeyFocus::Elsewhere;
  }

  std::vector<ScreenRect> own_windows_above(WindowHandle window) override {
    AboveSearch search;
    search.game = GetAncestor(to_hwnd(window), GA_ROOT);
    if (search.game == nullptr) return {};
    search.registered = own_windows_snapshot();
    search.pid = GetCurrentProcessId();
    EnumWindows(add_own_above, reinterpret_cast<LPARAM>(&search));
    return std::move(search.found);
  }

 private:
  bool try_duplication_;
  std::atomic<bool>& told_gdi_;
  std::vector<ScreenRect> monitors_;
};

Result<void> Win32ScreenConnection::grab(const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
  const std::int64_t w = std::int64_t{area.right} - area.left, h = std::int64_t{area.bottom} - area.top;
  if (w <= 0 || h <= 0) return make_error(ErrorKind::Invalid, "empty area");
  bgra.assign(static_cast<std::size_t>(w * h * 4), 0);
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  // Only the part on the desktop is copied; the rest stays black.
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int x0 = std::max(area.left, vx), y0 = std::max(area.top, vy);
  const int x1 = std::min(area.right, vx + GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const int y1 = std::min(area.bottom, vy + GetSystemMetrics(SM_CYVIRTUALSCREEN));
  if (x0 >= x1 || y0 >= y1) return {};
  const int cw = x1 - x0, ch = y1 - y0;

  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return make_error(std::string("GetDC failed"));
  HDC memory = CreateCompatibleDC(screen);
  if (memory == nullptr) {
    ReleaseDC(nullptr, screen);
    return make_error(std::string("CreateCompatibleDC failed"));
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = cw;
  info.bmiHeader.biHeight = -ch;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  Result<void> result;
  if (bitmap == nullptr || bits == nullptr) {
    result = make_error(std::string("CreateDIBSection failed"));
  } else {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, cw, ch, screen, x0, y0, SRCCOPY) == 0) {
      result = make_error("BitBlt failed: " + last_error_text());
    } else {
      GdiFlush();
      const auto* src = static_cast<const std::uint8_t*>(bits);
      for (int r = 0; r < ch; ++r) {
        std::uint8_t* dst = bgra.data() + (static_cast<std::size_t>(r + y0 - area.top) * static_cast<std::size_t>(w) +
                                           static_cast<std::size_t>(x0 - area.left)) * 4;
        const std::uint8_t* row = src + static_cast<std::size_t>(r) * static_cast<std::size_t>(cw) * 4;
        for (int c = 0; c < cw; ++c) std::memcpy(dst + c * 4, row + c * 4, 3);
      }
    }
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

}  // namespace

Result<std::unique_ptr<ScreenConnection>> Win32ScreenAccess::connect() {
  return std::unique_ptr<ScreenConnection>(std::make_unique<Win32ScreenConnection>(try_duplication_, told_gdi_));
}

}  // namespace quillon
