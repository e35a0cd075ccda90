// The calibration overlay as a Win32 window: its window, the user's drag and
// keys played with SendInput, its painting read back from the screen with
// GDI, and whole calibration runs over a plain window standing for the game.
#include "platform/win32/overlay_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/overlay_commands.h"
#include "capture/overlay_runs.h"
#include "common/dispatcher.h"
#include "platform/win32/screen_win32.h"
#include "platform/win32/windows_lean.h"
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <stb_image_write.h>

namespace quillon {

// Readable failures.
[[maybe_unused]] static void PrintTo(const OverlayInput& i, std::ostream* os) {
  static const char* const kinds[] = {"ButtonDown", "Motion", "ButtonUp", "Escape", "Closed"};
  *os << kinds[static_cast<int>(i.kind)] << "(" << i.x << "," << i.y << ")";
}
[[maybe_unused]] static void PrintTo(const Region& r, std::ostream* os) {
  *os << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}

namespace {

using namespace std::chrono_literals;
using testing::eventually;
using K = OverlayInput::Kind;

bool cursor_at(int x, int y) {
  POINT p{};
  return GetCursorPos(&p) != 0 && p.x == x && p.y == y;
}

// The pointer to screen pixel (x, y) of the primary screen: absolute
// coordinates are 0..65535 over it, rounded down, so round up here. Wine has
// the X server follow the pointer and hears of it again a little later; a
// hand is slower than that, so each move waits for the pointer to settle.
void mouse_to(int x, int y) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + cx - 1) / cx);
  in.mi.dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + cy - 1) / cy);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
  eventually([&] { return cursor_at(x, y); }, 2000ms);
  std::this_thread::sleep_for(50ms);
}

void left_button(bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof in);
}

void key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof in);
}

// Holds a key down until `done` holds, as a keyboard does: the key-down
// repeats. Wine sets its key state back to the X server's keyboard whenever
// a window gains the focus or the pointer enters one, and so forgets a key
// that only SendInput pressed; the repeats press it again.
bool hold_key_until(WORD vk, const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  return eventually([&] {
    key(vk, true);
    return done();
  }, limit);
}

HWND overlay_window() { return FindWindowW(L"OrvexCalOverlay", nullptr); }

// Shown and holding the keyboard.
bool overlay_in_front() {
  HWND w = overlay_window();
  return w != nullptr && GetForegroundWindow() == w;
}

// A window of one colour on a thread of its own, standing for the game.
class Backdrop {
 public:
  Backdrop(RECT r, COLORREF colour) : colour_(colour) {
    thread_ = std::thread([this, r] { run(r); });
    eventually([&] { return hwnd_.load() != nullptr || failed_.load(); }, 5000ms);
    // Under X the activation of a new window lands later; a game that is still
    // taking the foreground would take it back from the overlay.
    eventually([&] { return GetForegroundWindow() == hwnd_.load(); }, 2000ms);
  }
  ~Backdrop() {
    if (HWND w = hwnd_.load()) PostMessageW(w, WM_CLOSE, 0, 0);
    thread_.join();
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

  HWND hwnd() const { return hwnd_.load(); }

 private:
  static LRESULT CALLBACK procedure(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) {
      RECT r;
      GetClientRect(w, &r);
      HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(w, GWLP_USERDATA)));
      FillRect(reinterpret_cast<HDC>(wp), &r, brush);
      DeleteObject(brush);
      return 1;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, msg, wp, lp);
  }

  void run(RECT r) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuillonTestBackdrop";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"Fellowship", WS_POPUP, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (w == nullptr) {
      failed_ = true;
      return;
    }
    SetWindowLongPtrW(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour_));
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    hwnd_ = w;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  COLORREF colour_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Pixels of the screen as a GDI grab sees them.
class ScreenGrab {
 public:
  ScreenGrab() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width_;
    bi.bmiHeader.biHeight = -height_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      if (BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY) != 0) {
        GdiFlush();
        pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        std::memcpy(pixels_.data(), bits, pixels_.size() * 4);
      }
      SelectObject(memory, old);
      DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  bool ok() const { return !pixels_.empty(); }
  // As a PNG for a person to look at.
  void save(const std::string& path) const {
    std::vector<unsigned char> rgb;
    rgb.reserve(pixels_.size() * 3);
    for (std::uint32_t p : pixels_) {
      rgb.push_back(static_cast<unsigned char>(p >> 16));
      rgb.push_back(static_cast<unsigned char>(p >> 8));
      rgb.push_back(static_cast<unsigned char>(p));
    }
    stbi_write_png(path.c_str(), width_, height_, 3, rgb.data(), width_ * 3);
  }
  Rgb at(int x, int y) const {
    const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                    static_cast<std::size_t>(x)];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

bool close_to(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Whether a compositing manager blends the display's windows: the test's
// runner says so (Wine shows the layered alpha through one).
bool composited() {
  const char* v = std::getenv("QUILLON_TEST_COMPOSITOR");
  return v != nullptr && std::string(v) == "1";
}

class Win32OverlayTest : public ::testing::Test {
 protected:
  // Polls until `done` holds for what came so far, or the time runs out.
  std::vector<OverlayInput> collect(OverlaySurface& s, const std::function<bool(const std::vector<OverlayInput>&)>& done,
                                    std::chrono::milliseconds limit = 3000ms) {
    std::vector<OverlayInput> got;
    eventually([&] {
      s.poll(got);
      return done(got);
    }, limit);
    return got;
  }

  Win32Overlay overlay;
};

bool has(const std::vector<OverlayInput>& in, K kind) {
  for (const OverlayInput& i : in) {
    if (i.kind == kind) return true;
  }
  return false;
}

TEST_F(Win32OverlayTest, OpensALayeredTopmostToolWindowOverTheScreenOnItsOwnThread) {
  Backdrop game({100, 80, 500, 400}, RGB(90, 90, 90));
  ASSERT_NE(game.hwnd(), nullptr);
  auto opened = overlay.open();
  ASSERT_TRUE(opened) << opened.message();
  HWND w = overlay_window();
  ASSERT_NE(w, nullptr);

  wchar_t title[32] = {};
  GetWindowTextW(w, title, 32);
  EXPECT_EQ(std::wstring(title), L"Calibration");
  EXPECT_EQ(GetClassLongPtrW(w, GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW));
  const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE), style = GetWindowLongPtrW(w, GWL_STYLE);
  EXPECT_EQ(ex & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST), WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  EXPECT_NE(style & WS_POPUP, 0);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0);
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_NE(GetLayeredWindowAttributes(w, nullptr, &alpha, &flags), 0);
  EXPECT_EQ(alpha, 120);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));

  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(IsWindowVisible(w));
  // Above the game, with the keyboard.
  EXPECT_EQ(WindowFromPoint(POINT{300, 200}), w);
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == w; }, 2000ms))
      << "the foreground is " << GetForegroundWindow();

  // Its own thread keeps the window alive while this one never pumps a message.
  DWORD pid = 0;
  const DWORD window_thread = GetWindowThreadProcessId(w, &pid);
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_NE(window_thread, GetCurrentThreadId());

  opened->reset();
  EXPECT_EQ(overlay_window(), nullptr);
  HANDLE t = OpenThread(SYNCHRONIZE, FALSE, window_thread);
  if (t != nullptr) {
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "the window's thread still runs";
    CloseHandle(t);
  }
  // The game has the screen again.
  EXPECT_EQ(WindowFromPoint(POINT{300, 200}), game.hwnd());
}

TEST_F(Win32OverlayTest, ADragComesOutAsButtonDownMotionAndButtonUpAtScreenPixels) {
  auto opened = overlay.open();
  ASSERT_TRUE(opened) << opened.message();
  OverlaySurface& s = **opened;
  mouse_to(210, 320);
  left_button(true);
  mouse_to(400, 350);
  mouse_to(613, 417);
  left_button(false);
  const std::vector<OverlayInput> got = collect(s, [](const auto& in) { return has(in, K::ButtonUp); });

  // Motion before the press is the overlay's to ignore; from the press on, in order.
  std::vector<OverlayInput> drag;
  bool pressed = false;
  for (const OverlayInput& i : got) {
    pressed = pressed || i.kind == K::ButtonDown;
    if (pressed) drag.push_back(i);
  }
  ASSERT_FALSE(drag.empty()) << "no button press";
  EXPECT_EQ(drag.front(), (OverlayInput{K::ButtonDown, 210, 320}));
  EXPECT_EQ(drag.back(), (OverlayInput{K::ButtonUp, 613, 417}));
  std::vector<OverlayInput> moves;
  for (const OverlayInput& i : drag) {
    if (i.kind == K::Motion) moves.push_back(i);
    EXPECT_NE(i.kind, K::Escape);
    EXPECT_NE(i.kind, K::Closed);
  }
  ASSERT_GE(moves.size(), 2u);
  // Repeats of a position may come, but the two moves arrive in order.
  EXPECT_EQ(moves.back(), (OverlayInput{K::Motion, 613, 417}));
  std::size_t first = moves.size();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i] == OverlayInput{K::Motion, 400, 350}) first = std::min(first, i);
  }
  EXPECT_LT(first, moves.size() - 1) << "the middle of the drag";
  EXPECT_EQ(std::count_if(drag.begin(), drag.end(), [](const auto& i) { return i.kind == K::ButtonDown; }), 1);
  EXPECT_EQ(std::count_if(drag.begin(), drag.end(), [](const auto& i) { return i.kind == K::ButtonUp; }), 1);
}

TEST_F(Win32OverlayTest, EscapeIsAnInputAndHeldEscapeIsSeenOtherKeysAreSwallowed) {
  auto opened = overlay.open();
  ASSERT_TRUE(opened) << opened.message();
  OverlaySurface& s = **opened;
  EXPECT_FALSE(s.escape_down());
  key('A', true);
  key('A', false);
  // Alt+F4 does not close it either.
  key(VK_MENU, true);
  key(VK_F4, true);
  key(VK_F4, false);
  key(VK_MENU, false);
  key(VK_ESCAPE, true);
  std::vector<OverlayInput> got = collect(s, [](const auto& in) { return has(in, K::Escape); });
  EXPECT_TRUE(has(got, K::Escape));
  EXPECT_FALSE(has(got, K::Closed));
  for (const OverlayInput& i : got) EXPECT_TRUE(i.kind == K::Escape || i.kind == K::Motion);
  EXPECT_TRUE(hold_key_until(VK_ESCAPE, [&] { return s.escape_down(); }));
  key(VK_ESCAPE, false);
  EXPECT_TRUE(eventually([&] { return !s.escape_down(); }, 2000ms));
  EXPECT_NE(overlay_window(), nullptr);
}

TEST_F(Win32OverlayTest, ClosedFromOutsideIsReportedAsClosed) {
  auto opened = overlay.open();
  ASSERT_TRUE(opened) << opened.message();
  HWND w = overlay_window();
  ASSERT_NE(w, nullptr);
  PostMessageW(w, WM_CLOSE, 0, 0);
  std::vector<OverlayInput> got = collect(**opened, [](const auto& in) { return has(in, K::Closed); });
  EXPECT_TRUE(has(got, K::Closed));
  EXPECT_TRUE(eventually([] { return overlay_window() == nullptr; }, 5000ms));
  opened->reset();  // closing after the window went is harmless
}

// Black at alpha 120 over the game, white shapes on top: through a compositor
// each channel c shows as c * 135/255 under the fill and 120 + c * 135/255
// under a shape; without one the window is opaque.
TEST_F(Win32OverlayTest, PaintShowsWhiteShapesOnTheDarkFill) {
  const Rgb game_colour{200, 120, 40};
  Backdrop game({0, 0, 800, 600}, RGB(game_colour.r, game_colour.g, game_colour.b));
  ASSERT_NE(game.hwnd(), nullptr);
  auto opened = overlay.open();
  ASSERT_TRUE(opened) << opened.message();
  using S = OverlayShape::Kind;
  (*opened)->paint({{S::Box, 100, 100, 400, 300, 4}, {S::Line, 500, 100, 500, 300, 3}, {S::Dot, 600, 200, 604, 204, 1}});

  const auto veil = [](int c) { return c * 135 / 255; };
  const Rgb dark = composited() ? Rgb{veil(game_colour.r), veil(game_colour.g), veil(game_colour.b)} : Rgb{0, 0, 0};
  const Rgb lit = composited() ? Rgb{120 + veil(game_colour.r), 120 + veil(game_colour.g), 120 + veil(game_colour.b)}
                               : Rgb{255, 255, 255};
  struct Spot {
    const char* name;
    int x, y;
    Rgb expected;
  };
  const std::vector<Spot> spots = {
      {"box, left edge", 100, 200, lit}, {"box, top edge", 250, 100, lit},  {"box, bottom edge", 250, 299, lit},
      {"line", 500, 200, lit},           {"dot", 602, 202, lit},            {"inside the box", 250, 200, dark},
      {"beside the line", 506, 200, dark}, {"past the box", 420, 320, dark},
  };
  bool all = false;
  ScreenGrab shot;
  eventually([&] {
    shot = ScreenGrab();
    if (!shot.ok()) return false;
    all = true;
    for (const Spot& s : spots) all = all && close_to(shot.at(s.x, s.y), s.expected, 3);
    return all;
  }, 5000ms);
  ASSERT_TRUE(shot.ok());
  std::filesystem::create_directories(QUILLON_ARTIFACT_DIR);
  shot.save(std::string(QUILLON_ARTIFACT_DIR) + (composited() ? "/win32-overlay-composited.png" : "/win32-overlay.png"));
  for (const Spot& s : spots) {
    EXPECT_TRUE(close_to(shot.at(s.x, s.y), s.expected, 3))
        << s.name << ": " << text(shot.at(s.x, s.y)) << ", expected " << text(s.expected);
  }

  // A new paint replaces the shapes: the box is gone.
  (*opened)->paint({});
  EXPECT_TRUE(eventually([&] { return close_to(ScreenGrab().at(100, 200), dark, 3); }, 5000ms));
}

// The whole road: start_click_calibration, a drag over the game, the box
// stored relative to the game window and saved.
class Win32CalibrationRun : public Win32OverlayTest {
 protected:
  void SetUp() override {
    (void)shell.create_window(WindowSpec{"main", "index.html", "Quillon"});
    state.shell = &shell;
    state.overlay = &overlay;
    state.screen = &screen;
    state.data_dir = tmp.str();
    register_overlay_commands(dispatcher);
  }
  void start(const std::string& element) {
    ASSERT_TRUE(dispatcher.invoke("start_click_calibration", Json{{"element", element}}, state).ok);
    ASSERT_TRUE(eventually(overlay_in_front, 5000ms));
  }
  Json poll() { return dispatcher.invoke("check_cal_done", Json::object(), state).value; }
  void drag(int x0, int y0, int x1, int y1) {
    mouse_to(x0, y0);
    left_button(true);
    std::this_thread::sleep_for(30ms);
    mouse_to((x0 + x1) / 2, (y0 + y1) / 2);
    std::this_thread::sleep_for(30ms);
    mouse_to(x1, y1);
    left_button(false);
  }

  Win32ScreenAccess screen;
  VirtualWebShell shell;
  testing::TempDir tmp;
  Dispatcher dispatcher;
  AppState state;
};

TEST_F(Win32CalibrationRun, ADragOverTheGameIsStoredRelativeToItsWindow) {
  Backdrop game({100, 50, 900, 650}, RGB(128, 128, 128));
  ASSERT_NE(game.hwnd(), nullptr);
  start("hp_bar");
  // Bottom-right to top-left, starting left of the game window.
  drag(500, 430, 60, 400);
  state.overlay_runs->wait_idle();
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  EXPECT_EQ(state.calibration->lock()->hp_bar, (Region{0, 350, 440, 30}));
  EXPECT_EQ(load_calibration(tmp.str()).hp_bar, (Region{0, 350, 440, 30}));
  const auto main = shell.window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->scripts, std::vector<std::string>{"onCalibrationDone({ok:true,element:'hp_bar'})"});
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(overlay_window(), nullptr);
}

TEST_F(Win32CalibrationRun, EscapeCancelsAndTooSmallFails) {
  const std::string before = serialize_calibration(*state.calibration->lock());
  start("cast_bar");
  EXPECT_TRUE(hold_key_until(VK_ESCAPE, [&] { return state.overlay_runs->outcome().done; }));
  key(VK_ESCAPE, false);
  state.overlay_runs->wait_idle();
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", false}}));
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(overlay_window(), nullptr);

  ASSERT_TRUE(eventually([] { return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) == 0; }, 2000ms));
  start("cast_bar");
  drag(300, 300, 309, 340);  // 9 pixels wide
  state.overlay_runs->wait_idle();
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", false}}));
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "calibration-done");
  EXPECT_EQ(events[0].second, (Json{{"element", "cast_bar"}, {"ok", false}, {"error", "Too small"}}));
  EXPECT_EQ(serialize_calibration(*state.calibration->lock()), before);
  EXPECT_FALSE(tmp.exists("calibration.json"));
}

}  // namespace
}  // namespace quillon
