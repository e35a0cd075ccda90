#pragma once
// A scripted screen: windows by title, monitors, and a queue of acquire results.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace quillon::testing {

// What a scripted wait for a change answers.
enum class AcquireStatus { Frame, Timeout, AccessLost, Failed };

struct FakeDesktop {
  std::map<std::string, WindowHandle> titles;
  std::map<WindowHandle, ScreenRect> rects;
  std::vector<ScreenRect> monitors;
  // Monitor picture handed out with every Frame result.
  std::vector<std::uint8_t> picture;
  std::uint32_t picture_width = 0, picture_height = 0;
  std::deque<AcquireStatus> script;  // empty: Timeout
  std::string connect_error, duplicate_error;
  std::string failure_text = "device removed";  // of a scripted Failed
  int connects = 0, duplications = 0, acquires = 0, takes = 0, releases = 0;
  std::vector<ScreenRect> regions;  // as last set on a duplication
  std::chrono::milliseconds last_wait{0};  // as last asked of wait_for_change
  // Bumped when the display server goes away: connections made before are lost.
  int server = 0;
  // Runs inside grab(), to change the world while a picture is being taken.
  std::function<void()> during_grab;
  // Where keys go: the window that has the keyboard (0: none), and this
  // program's windows over the game.
  WindowHandle focused = 0;
  std::vector<ScreenRect> own_above;
};

class FakeDuplication final : public DesktopDuplication {
 public:
  FakeDuplication(FakeDesktop& d, int server) : d_(d), server_(server) {}
  void set_regions(const std::vector<ScreenRect>& regions) override { d_.regions = regions; }
  Result<ScreenChange> wait_for_change(std::chrono::milliseconds wait) override {
    ++d_.acquires;
    d_.last_wait = wait;
    if (d_.server != server_) return make_error("display lost");
    ScreenChange change{false, d_.picture_width, d_.picture_height};
    if (d_.script.empty()) return change;
    const AcquireStatus next = d_.script.front();
    d_.script.pop_front();
    switch (next) {
      case AcquireStatus::AccessLost:
        return make_error(ErrorKind::AccessLost, "access lost");
      case AcquireStatus::Failed:
        return make_error(d_.failure_text);
      case AcquireStatus::Frame:
        change.changed = true;
        break;
      case AcquireStatus::Timeout:
        break;
    }
    return change;
  }
  // The whole monitor, whatever the regions.
  Result<DesktopImage> take() override {
    ++d_.takes;
    return DesktopImage{d_.picture.data(), d_.picture_width * 4, d_.picture_width, d_.picture_height, {}};
  }
  void release_frame() override { ++d_.releases; }

 private:
  FakeDesktop& d_;
  int server_;
};

class FakeConnection final : public ScreenConnection {
 public:
  explicit FakeConnection(FakeDesktop& d) : d_(d), server_(d.server) {}
  bool lost() const override { return d_.server != server_; }
  std::optional<WindowHandle> find_window(const std::string& title) override {
    if (lost()) return std::nullopt;
    auto it = d_.titles.find(title);
    if (it == d_.titles.end()) return std::nullopt;
    return it->second;
  }
  Result<ScreenRect> window_rect(WindowHandle w) override {
    if (lost()) return make_error("display lost");
    auto it = d_.rects.find(w);
    if (it == d_.rects.end()) return make_error(ErrorKind::NotFound, "invalid window handle");
    return it->second;
  }
  const std::vector<ScreenRect>& monitors() override { return d_.monitors; }
  KeyFocus key_focus(WindowHandle w) override {
    if (lost()) return KeyFocus::Unknown;
    return d_.focused == w ? KeyFocus::Inside : KeyFocus::Elsewhere;
  }
  std::vector<ScreenRect> own_windows_above(WindowHandle) override { return d_.own_above; }
  Result<std::unique_ptr<DesktopDuplication>> duplicate_monitor(std::size_t) override {
    ++d_.duplications;
    if (lost()) return make_error("display lost");
    if (!d_.duplicate_error.empty()) return make_error(d_.duplicate_error);
    return std::unique_ptr<DesktopDuplication>(std::make_unique<FakeDuplication>(d_, server_));
  }
  Result<void> grab(const ScreenRect& area, std::vector<std::uint8_t>& bgra) override {
    if (d_.during_grab) d_.during_grab();
    if (lost()) return make_error("display lost");
    const std::int64_t w = area.right - area.left, h = area.bottom - area.top;
    bgra.assign(static_cast<std::size_t>(w * h * 4), 0);
    for (std::int64_t r = 0; r < h; ++r)
      for (std::int64_t c = 0; c < w; ++c) {
        const std::int64_t x = area.left + c, y = area.top + r;
        if (x < 0 || y < 0 || x >= d_.picture_width || y >= d_.picture_height) continue;
        std::copy_n(&d_.picture[(static_cast<std::size_t>(y) * d_.picture_width + static_cast<std::size_t>(x)) * 4], 4,
                    &bgra[static_cast<std::size_t>(r * w + c) * 4]);
      }
    return {};
  }

 private:
  FakeDesktop& d_;
  int server_;
};

class FakeScreenAccess final : public ScreenAccess {
 public:
  explicit FakeScreenAccess(FakeDesktop& d) : d_(d) {}
  Result<std::unique_ptr<ScreenConnection>> connect() override {
    ++d_.connects;
    if (!d_.connect_error.empty()) return make_error(d_.connect_error);
    return std::unique_ptr<ScreenConnection>(std::make_unique<FakeConnection>(d_));
  }

 private:
  FakeDesktop& d_;
};

}  // namespace quillon::testing
