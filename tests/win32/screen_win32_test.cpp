// The Windows screen back end against real windows: test windows of this
// process for the title lookup, and the Win32 game stand-in read through the
// GDI duplication and still pictures the way the capture reads it.
#include "platform/win32/screen_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "layout.h"
#include "platform/win32/duplication_gdi.h"
#include "platform/win32/keys_win32.h"
#include "sim/probes.h"
#include "sim_process.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::SimProcess;

// A top-level window of this process with a title. The lookup reads titles
// without sending messages, so the test thread need not pump them.
class TitledWindow {
 public:
  explicit TitledWindow(const wchar_t* title) {
    hwnd_ = CreateWindowExW(0, L"STATIC", title, WS_POPUP, 10, 10, 50, 50, nullptr, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  }
  ~TitledWindow() { DestroyWindow(hwnd_); }
  TitledWindow(const TitledWindow&) = delete;
  TitledWindow& operator=(const TitledWindow&) = delete;
  WindowHandle id() const { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd_)); }

 private:
  HWND hwnd_ = nullptr;
};

TEST(Win32Screen, WindowTitlesMatchExactlyInUtf8) {
  TitledWindow launcher(L"Fellowship launcher");
  TitledWindow near_miss(L"fellowship ");
  TitledWindow blanks(L"Fellowship  ");
  TitledWindow accented(L"Fellowship \u2013 \u00c9dition");
  Win32ScreenAccess access(false);
  auto conn = access.connect().value();
  const std::array<std::pair<const char*, WindowHandle>, 4> found{{
      {"Fellowship  ", blanks.id()},
      {"fellowship ", near_miss.id()},
      {"Fellowship \xE2\x80\x93 \xC3\x89"
       "dition",
       accented.id()},
      {"Fellowship launcher", launcher.id()},
  }};
  for (const auto& [title, window] : found) EXPECT_EQ(conn->find_window(title), window) << title;
  // A prefix, a longer title, another case: no match.
  for (const char* title : {"Fellowship", "Fellowship   ", "FELLOWSHIP  ", "Fellowship launcher 2"}) {
    EXPECT_FALSE(conn->find_window(title).has_value()) << '"' << title << '"';
  }
}

TEST(Win32Screen, GoneWindowGivesAnErrorAndMonitorsCoverTheScreen) {
  Win32ScreenAccess access(false);
  auto conn = access.connect().value();
  WindowHandle gone = 0;
  {
    TitledWindow w(L"short-lived");
    gone = w.id();
    EXPECT_EQ(conn->window_rect(gone).value(), (ScreenRect{10, 10, 60, 60}));
  }
  auto r = conn->window_rect(gone);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.message().empty());

  // The primary monitor is among them, wherever the enumeration puts it.
  const auto& monitors = conn->monitors();
  const ScreenRect primary{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), primary), monitors.end());
  EXPECT_EQ(conn->duplicate_monitor(monitors.size()).kind(), ErrorKind::NotFound);
}

// Wine has no desktop duplication: there the GDI grabs take over, said once a
// process however often a duplication is opened. Where duplication works there
// is nothing to see.
TEST(Win32Screen, FallbackToGdiIsLoggedOnce) {
  Win32ScreenAccess access;
  ::testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<DesktopDuplication>> dups;
  for (int i = 0; i < 3; ++i) {
    auto conn = access.connect().value();
    auto dup = conn->duplicate_monitor(0);
    ASSERT_TRUE(dup.ok()) << dup.message();
    dups.push_back(std::move(dup).value());
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "[capture] Desktop duplication unavailable (";
  if (err.find(line) == std::string::npos) GTEST_SKIP() << "desktop duplication works here";
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;
  EXPECT_NE(err.find("), reading the screen with GDI\n"), std::string::npos) << err;
  for (auto& dup : dups) {
    auto change = dup->wait_for_change(16ms);
    ASSERT_TRUE(change.ok());
    EXPECT_TRUE(change->changed);  // the first look always shows the screen
    auto img = dup->take();
    ASSERT_TRUE(img.ok()) << img.message();
    EXPECT_NE(img->data, nullptr);
    EXPECT_EQ(img->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    dup->release_frame();
  }
}

// A GDI duplication checks its monitor on every wait: a monitor laid out
// otherwise than when it was opened (here: one that never was) means the
// capture must open it again.
TEST(Win32Screen, GdiDuplicationOfAMonitorNoLongerThereLosesAccess) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  for (const ScreenRect& monitor : {ScreenRect{0, 0, w / 2, h}, ScreenRect{w, 0, 2 * w, h}}) {
    auto dup = open_gdi_duplication(monitor);
    auto change = dup->wait_for_change(16ms);
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(change.kind(), ErrorKind::AccessLost);
  }
  auto dup = open_gdi_duplication({0, 0, w, h});
  auto change = dup->wait_for_change(16ms);
  ASSERT_TRUE(change.ok()) << change.message();
  EXPECT_TRUE(change->changed);
}

const char* kTwoSlotsStill = R"({
  "player": {"hp": 37, "resource": 64},
  "enemy": {"max_hp": 200, "hp": 146},
  "party": [100, 0, 58],
  "slots": [
    {"slot": 0, "ability": "strike", "key": "4", "cooldown_ms": 60000, "gain": 10, "damage": 20},
    {"slot": 9, "ability": "bash", "key": "s-Q", "cooldown_ms": 60000}
  ]
})";

// A window-sized picture pieced together from what a duplication handed out.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;

  Picture(int w, int h) : width(w), height(h), bgra(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {}

  // Copies the image's parts (or the whole monitor) taken for a window at `origin` on the monitor.
  void paste(const DesktopImage& img, int ox, int oy) {
    const auto copy = [&](const std::uint8_t* src, std::uint32_t pitch, const ScreenRect& r) {
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
          const int wx = x - ox, wy = y - oy;
          if (wx < 0 || wy < 0 || wx >= width || wy >= height) continue;
          std::memcpy(&bgra[(static_cast<std::size_t>(wy) * width + wx) * 4],
                      src + static_cast<std::size_t>(y - r.top) * pitch + static_cast<std::size_t>(x - r.left) * 4, 4);
        }
      }
    };
    if (img.data != nullptr)
      copy(img.data, img.row_pitch, {0, 0, static_cast<int>(img.width), static_cast<int>(img.height)});
    for (const DesktopPart& p : img.parts) copy(p.data, p.row_pitch, p.rect);
  }

  simtest::Pixels pixels() const {
    simtest::Pixels p;
    p.width = width;
    p.height = height;
    p.at = [this](int x, int y) {
      const std::uint8_t* q = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      return simtest::Rgb{q[2], q[1], q[0]};
    };
    return p;
  }
};

// What the capture reads of the stand-in's layout: every slot with its
// ring and marker, the bars and the party frames.
std::vector<ScreenRect> calibrated_regions() {
  std::vector<ScreenRect> out;
  for (int i = 0; i < gamesim::kSlotCount; ++i) {
    const int x = gamesim::slot_center_x(i), y = gamesim::slot_center_y(i);
    out.push_back({x - 31, y - 31, x + 32, y + 32});
  }
  for (const gamesim::Rect& r : {gamesim::kEnemyBar, gamesim::kCastBar, gamesim::kBuffBar, gamesim::kHpBar,
                                 gamesim::kResourceBar, gamesim::kPartyFrames}) {
    out.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
  }
  return out;
}

struct Readings {
  std::array<bool, 16> ready{};
  int hp = -1, enemy = -1, resource = -1;
  std::array<int, 3> party{};
  bool operator==(const Readings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Readings& r) {
  os << "ready";
  for (int i = 0; i < 16; ++i)
    if (r.ready[i]) os << ' ' << i;
  return os << " hp " << r.hp << " enemy " << r.enemy << " resource " << r.resource << " party " << r.party[0] << '/'
            << r.party[1] << '/' << r.party[2];
}

// The probes the Linux stand-in tests read with, on the stand-in's own calibration.
Readings read_probes(const simtest::Pixels& px) {
  Readings r;
  for (int i = 0; i < 16; ++i)
    r.ready[i] = simtest::probe_slot(px, gamesim::slot_center_x(i), gamesim::slot_center_y(i)).ready();
  using gamesim::kEnemyBar, gamesim::kHpBar, gamesim::kResourceBar, gamesim::kPartyFrames;
  r.hp = simtest::bar_fill_percent(px, kHpBar.x, kHpBar.y, kHpBar.w, kHpBar.h);
  r.enemy = simtest::enemy_percent(px, kEnemyBar.x, kEnemyBar.y, kEnemyBar.w, kEnemyBar.h);
  r.resource = simtest::resource_percent(px, kResourceBar.x, kResourceBar.y, kResourceBar.w, kResourceBar.h);
  r.party = simtest::party_percents(px, kPartyFrames.x, kPartyFrames.y, kPartyFrames.w, kPartyFrames.h);
  return r;
}

Readings two_slots_still_readings() {
  Readings r;
  r.ready[0] = r.ready[9] = true;
  r.hp = 37;
  r.enemy = 73;
  r.resource = 64;
  r.party = {99, 0, 58};
  return r;
}

class Win32SimScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(kTwoSlotsStill);
    ASSERT_TRUE(sim_->started());
    hwnd_ = sim_->wait_window();
    ASSERT_NE(hwnd_, nullptr) << sim_->errors();
    conn_ = access_.connect().value();
  }

  // The duplication of the monitor holding the window's centre, reading `regions`.
  std::unique_ptr<DesktopDuplication> duplicate(const std::vector<ScreenRect>& regions, ScreenRect& monitor) {
    const ScreenRect w = conn_->window_rect(window()).value();
    const int cx = (w.left + w.right) / 2, cy = (w.top + w.bottom) / 2;
    const auto& all = conn_->monitors();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].left <= cx && cx <= all[i].right && all[i].top <= cy && cy <= all[i].bottom) {
        monitor = all[i];
        auto dup = conn_->duplicate_monitor(i);
        if (!dup) return nullptr;
        std::vector<ScreenRect> on_monitor;
        for (const ScreenRect& r : regions) {
          on_monitor.push_back({r.left + w.left - monitor.left, r.top + w.top - monitor.top,
                                r.right + w.left - monitor.left, r.bottom + w.top - monitor.top});
        }
        (*dup)->set_regions(on_monitor);
        return std::move(dup).value();
      }
    }
    return nullptr;
  }

  // One picture of the window through the duplication, once it reports a change.
  std::optional<Readings> read(DesktopDuplication& dup, const ScreenRect& monitor) {
    const ScreenRect w = conn_->window_rect(window()).value();
    auto change = dup.wait_for_change(100ms);
    if (!change) return std::nullopt;
    auto img = dup.take();
    if (!img) return std::nullopt;
    Picture pic(w.right - w.left, w.bottom - w.top);
    pic.paste(*img, w.left - monitor.left, w.top - monitor.top);
    dup.release_frame();
    return read_probes(pic.pixels());
  }

  WindowHandle window() const { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd_)); }

  std::unique_ptr<SimProcess> sim_;
  HWND hwnd_ = nullptr;
  Win32ScreenAccess access_{false};
  std::unique_ptr<ScreenConnection> conn_;
};

TEST_F(Win32SimScreen, StandInIsFoundByTitleWithItsSize) {
  EXPECT_EQ(conn_->find_window("Fellowship"), window());
  EXPECT_EQ(conn_->window_rect(window()).value(), (ScreenRect{0, 0, gamesim::kDefaultWidth, gamesim::kDefaultHeight}));
}

// The same scenario reads the same through the calibrated regions and through
// the whole monitor as the X11 stand-in does on Linux.
TEST_F(Win32SimScreen, GdiDuplicationReadsTheStandInAsOnLinux) {
  for (bool regions : {true, false}) {
    SCOPED_TRACE(regions ? "calibrated regions" : "whole monitor");
    ScreenRect monitor;
    auto dup = duplicate(regions ? calibrated_regions() : std::vector<ScreenRect>{}, monitor);
    ASSERT_NE(dup, nullptr);
    std::optional<Readings> got;
    // The first picture may still be on its way.
    eventually([&] { return (got = read(*dup, monitor)) && *got == two_slots_still_readings(); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, two_slots_still_readings());
  }
}

// GDI tells of no change: the duplication compares what it grabs with the last
// picture, so a still screen gives no frames and a drawn slot gives one.
TEST_F(Win32SimScreen, StillScreenGivesNoChangeUntilTheStandInDraws) {
  ScreenRect monitor;
  auto dup = duplicate(calibrated_regions(), monitor);
  ASSERT_NE(dup, nullptr);
  ASSERT_TRUE(eventually([&] {
    auto r = read(*dup, monitor);
    return r && *r == two_slots_still_readings();
  }));
  auto still = dup->wait_for_change(100ms);
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->changed);
  EXPECT_EQ(still->width, static_cast<std::uint32_t>(monitor.right - monitor.left));

  Win32KeySender keys;
  keys.send({'4', 0, false});
  std::this_thread::sleep_for(50ms);
  keys.send({'4', 0, true});
  // Slot 0 goes on cooldown and its icon grey.
  bool changed = false;
  for (int i = 0; i < 40 && !changed; ++i) {
    auto c = dup->wait_for_change(100ms);
    ASSERT_TRUE(c.ok());
    changed = c->changed;
  }
  ASSERT_TRUE(changed);
  std::optional<Readings> after;
  ASSERT_TRUE(eventually([&] { return (after = read(*dup, monitor)) && !after->ready[0]; }));
  EXPECT_TRUE(after->ready[9]);
}

TEST_F(Win32SimScreen, StillPictureOfTheWindowAndBlackOffTheScreen) {
  const ScreenRect w = conn_->window_rect(window()).value();
  std::vector<std::uint8_t> bgra;
  Picture pic(w.right - w.left, w.bottom - w.top);
  // The first picture may still be on its way.
  eventually([&] {
    if (!conn_->grab(w, bgra).ok()) return false;
    pic.bgra = bgra;
    return read_probes(pic.pixels()) == two_slots_still_readings();
  });
  ASSERT_EQ(pic.bgra.size(), static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height) * 4);
  EXPECT_EQ(read_probes(pic.pixels()), two_slots_still_readings());

  // Half of it left of the desktop: that half black, the rest the stand-in's picture.
  const gamesim::Rect hp = gamesim::kHpBar;
  const ScreenRect area{hp.x - 100, hp.y, hp.x + 100, hp.y + 1};
  std::vector<std::uint8_t> shifted;
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const ScreenRect off{vx - 100, area.top, vx + 100, area.bottom};
  ASSERT_TRUE(conn_->grab(off, shifted).ok());
  ASSERT_EQ(shifted.size(), 200u * 4);
  EXPECT_EQ(shifted[0], 0);
  EXPECT_EQ(shifted[1], 0);
  EXPECT_EQ(shifted[2], 0);
  EXPECT_EQ(shifted[3], 255);
  const std::uint8_t* on_screen = &shifted[100 * 4];  // the stand-in's background at (0, row)
  EXPECT_EQ((std::array<int, 3>{on_screen[0], on_screen[1], on_screen[2]}), (std::array<int, 3>{30, 24, 22}));
  ASSERT_TRUE(conn_->grab(area, bgra).ok());
  // Lit blue from the bar's first column on.
  const std::uint8_t* first = &bgra[100 * 4];
  EXPECT_GT(first[0], first[2] + 30) << int(first[0]) << ' ' << int(first[2]);
}

}  // namespace
}  // namespace quillon
