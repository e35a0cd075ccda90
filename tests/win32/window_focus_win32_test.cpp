// Whether keys would reach the Win32 game stand-in, and which of this
// program's windows lie over it: windows of the test process, another
// process's window registered as one of ours, and the display affinity that
// keeps a window out of the picture where the system grants it.
#include "platform/win32/screen_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/overlay_win32.h"
#include "platform/win32/own_windows.h"
#include "sim_process.h"

namespace quillon {
namespace {

using testing::eventually;
using testing::SimProcess;
using Focus = ScreenConnection::KeyFocus;

const char* kStill = R"({
  "player": {"hp": 80, "resource": 50},
  "slots": [{"slot": 0, "ability": "strike", "key": "4", "cooldown_ms": 60000}]
})";

WindowHandle id_of(HWND w) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(w)); }

// Sent messages reach the test's windows only while their thread looks.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

bool settles(const std::function<bool()>& ok) {
  return eventually([&] {
    pump();
    return ok();
  });
}

// Wine activates a window that has just appeared a little later, and raises
// it then: a change of order or foreground is asked for again until it holds.
bool brings_about(const std::function<void()>& act, const std::function<bool()>& ok) {
  return eventually([&] {
    act();
    pump();
    return ok();
  });
}

// A window of the test process at a place on the screen, made without being shown.
class TestWindow {
 public:
  TestWindow(ScreenRect at, HWND parent = nullptr) : rect_(at) {
    const DWORD style = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_POPUP;
    hwnd_ = CreateWindowExW(0, L"STATIC", L"test window", style, at.left, at.top, at.right - at.left,
                            at.bottom - at.top, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    pump();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  WindowHandle id() const { return id_of(hwnd_); }
  const ScreenRect& rect() const { return rect_; }

  // Topmost, as the mini window is: the stand-in, activated late by Wine,
  // cannot come up over it.
  void raise() {
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  // Below every window, topmost no more.
  void lower() { SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }
  void hide() { ShowWindow(hwnd_, SW_HIDE); }
  void minimise() { ShowWindow(hwnd_, SW_SHOWMINNOACTIVE); }
  void restore() { ShowWindow(hwnd_, SW_SHOWNOACTIVATE); }

  // The foreground, asked for as the user's click would give it.
  void activate() {
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
  }

 private:
  ScreenRect rect_;
  HWND hwnd_ = nullptr;
};

// In the z-order above `lower`, shown or not.
bool stacked_above(HWND w, HWND lower) {
  for (HWND h = GetWindow(lower, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV)) {
    if (h == w) return true;
  }
  return false;
}

bool has(const std::vector<ScreenRect>& rects, const ScreenRect& r) {
  return std::find(rects.begin(), rects.end(), r) != rects.end();
}

class Win32GameWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(kStill);
    ASSERT_TRUE(sim_->started());
    game_ = sim_->wait_window();
    ASSERT_NE(game_, nullptr) << sim_->errors();
    conn_ = access_.connect().value();
    RECT r{};
    GetWindowRect(game_, &r);
    game_rect_ = {r.left, r.top, r.right, r.bottom};
  }
  void TearDown() override {
    if (game_ != nullptr) remove_own_window(game_);
  }

  // A rectangle over the middle of the stand-in's window.
  ScreenRect over_game(int inset) const {
    return {game_rect_.left + inset, game_rect_.top + inset, game_rect_.right - inset, game_rect_.bottom - inset};
  }

  // Shown, under the stand-in's window.
  void put_below_game(TestWindow& w) {
    ASSERT_TRUE(brings_about([&] { w.raise(); }, [&] { return has(above_game(), w.rect()); }));
    ASSERT_TRUE(brings_about([&] { w.lower(); }, [&] { return !has(above_game(), w.rect()); }));
  }

  Focus focus(HWND w) { return conn_->key_focus(id_of(w)); }
  std::vector<ScreenRect> above_game() { return conn_->own_windows_above(id_of(game_)); }

  std::unique_ptr<SimProcess> sim_;
  HWND game_ = nullptr;
  ScreenRect game_rect_;
  Win32ScreenAccess access_{false};
  std::unique_ptr<ScreenConnection> conn_;
};

// The stand-in has the foreground when it has started; a window of the test,
// and with it its child, take it; the stand-in gets it back.
TEST_F(Win32GameWindows, KeysGoInsideOnlyWhileTheGameIsInFront) {
  EXPECT_EQ(focus(game_), Focus::Inside);

  TestWindow other({700, 100, 900, 300});
  TestWindow inner({10, 10, 60, 60}, other.hwnd());
  ASSERT_TRUE(brings_about([&] { other.activate(); }, [&] { return GetForegroundWindow() == other.hwnd(); }));
  EXPECT_EQ(focus(game_), Focus::Elsewhere);
  EXPECT_EQ(focus(other.hwnd()), Focus::Inside);
  EXPECT_EQ(focus(inner.hwnd()), Focus::Inside) << "a window inside the one in front";

  ASSERT_TRUE(brings_about([&] { SetForegroundWindow(game_); }, [&] { return GetForegroundWindow() == game_; }));
  EXPECT_EQ(focus(game_), Focus::Inside);
  EXPECT_EQ(focus(inner.hwnd()), Focus::Elsewhere);
}

TEST_F(Win32GameWindows, NoWindowHasNoFocusToSay) {
  HWND gone = nullptr;
  {
    TestWindow w({10, 10, 20, 20});
    gone = w.hwnd();
  }
  EXPECT_EQ(focus(gone), Focus::Unknown);
  EXPECT_EQ(focus(nullptr), Focus::Unknown);
  EXPECT_TRUE(conn_->own_windows_above(id_of(gone)).empty());
}

// Only a shown window of ours above the game can hide its picture.
TEST_F(Win32GameWindows, OwnWindowCountsOnlyWhileShownAboveTheGame) {
  TestWindow ours(over_game(100));
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"raised over the game", [&] { ours.raise(); }},
      {"moved below it", [&] { ours.lower(); }},
      {"raised again", [&] { ours.raise(); }},
      {"hidden", [&] { ours.hide(); }},
      {"shown again", [&] { ours.restore(), ours.raise(); }},
      {"minimised", [&] { ours.minimise(); }},
  };
  const bool reported[] = {true, false, true, false, true, false};
  // Hidden or minimised, it is still above the game: left out for not showing.
  const bool above[] = {true, false, true, true, true, true};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].first);
    EXPECT_TRUE(brings_about(steps[i].second, [&] { return has(above_game(), ours.rect()) == reported[i]; }));
    EXPECT_EQ(stacked_above(ours.hwnd(), game_), above[i]);
  }
  // Shown without being activated, it never took the game's keys.
  EXPECT_EQ(focus(game_), Focus::Inside);
}

// The browser's windows belong to another process: known only by registering
// them. The stand-in plays such a window over a window of the test.
TEST_F(Win32GameWindows, RegisteredWindowOfAnotherProcessCounts) {
  TestWindow under(over_game(150));
  put_below_game(under);
  const ScreenRect browser = game_rect_;
  ASSERT_FALSE(has(conn_->own_windows_above(under.id()), browser));
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"registered", [&] { add_own_window(game_, false); }},
      {"kept out of the picture", [&] { add_own_window(game_, true); }},
      {"showing again", [&] { add_own_window(game_, false); }},
      {"forgotten", [&] { remove_own_window(game_); }},
  };
  const bool reported[] = {true, false, true, false};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].first);
    steps[i].second();
    EXPECT_EQ(has(conn_->own_windows_above(under.id()), browser), reported[i]);
  }
}

// Windows 10 2004 and later keep the window out of the picture, so it hides
// nothing; Wine and older systems refuse, and the window is reported instead.
TEST_F(Win32GameWindows, DisplayAffinityDecidesWhetherAWindowCounts) {
  TestWindow ours(over_game(100));
  ASSERT_TRUE(brings_about([&] { ours.raise(); }, [&] { return has(above_game(), ours.rect()); }));

  ::testing::internal::CaptureStderr();
  const bool excluded = keep_out_of_capture(ours.hwnd(), "test");
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::printf("display affinity %s\n%s", excluded ? "accepted: the window is kept out of the picture and skipped"
                                                 : "refused: the window is reported over the game",
              log.c_str());
  if (excluded) {
    EXPECT_NE(log.find("[capture] window 'test' kept out of the picture"), std::string::npos) << log;
    EXPECT_FALSE(has(above_game(), ours.rect()));
  } else {
    EXPECT_NE(log.find("[capture] cannot keep window 'test' out of the picture ("), std::string::npos) << log;
    EXPECT_NE(log.find("): its overlap holds the rotation"), std::string::npos) << log;
    EXPECT_TRUE(has(above_game(), ours.rect()));
  }
  remove_own_window(ours.hwnd());
  // Forgotten, it is one of the process's windows like any other.
  EXPECT_TRUE(has(above_game(), ours.rect()));
}

// Another program's window cannot be given an affinity: recorded as one that shows.
TEST_F(Win32GameWindows, AnotherProgramsWindowStaysInThePicture) {
  TestWindow under(over_game(150));
  put_below_game(under);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(keep_out_of_capture(game_, "main"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[capture] cannot keep window 'main' out of the picture (it belongs to another program)"),
            std::string::npos)
      << log;
  EXPECT_TRUE(settles([&] { return has(conn_->own_windows_above(under.id()), game_rect_); }));
}

// The calibration overlay lies over the game while the user draws: it says
// once whether it is out of the picture, counts only when it is not, and is
// forgotten with its window.
TEST_F(Win32GameWindows, CalibrationOverlayIsKeptOutOfThePictureOrCounts) {
  const ScreenRect screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  Win32Overlay overlay;
  ::testing::internal::CaptureStderr();
  auto surface = overlay.open();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(surface.ok()) << surface.message();
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[capture] "), 1u) << log;
  const auto registered = own_windows_snapshot();
  ASSERT_EQ(registered.size(), 1u);
  const bool excluded = registered[0].excluded_from_capture;
  std::printf("calibration overlay %s\n", excluded ? "kept out of the picture" : "reported over the game");
  EXPECT_EQ(count(excluded ? "[capture] window 'calibration' kept out of the picture"
                           : "[capture] cannot keep window 'calibration' out of the picture ("),
            1u)
      << log;
  EXPECT_TRUE(settles([&] { return has(above_game(), screen) != excluded; }));

  surface.value().reset();
  EXPECT_TRUE(own_windows_snapshot().empty());
  EXPECT_TRUE(settles([&] { return !has(above_game(), screen); }));
}

}  // namespace
}  // namespace quillon
