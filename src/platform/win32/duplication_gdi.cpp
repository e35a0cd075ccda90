#include "platform/win32/duplication_gdi.h"

#include "platform/win32/windows_lean.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/win32/system_error_text.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// How often a wait looks at the screen: about one frame of a 60 Hz monitor.
constexpr milliseconds kLookInterval{16};

class GdiDuplication final : public DesktopDuplication {
 public:
  explicit GdiDuplication(const ScreenRect& monitor) : monitor_(monitor) { update_areas(); }
  ~GdiDuplication() override { drop_dib(); }
  GdiDuplication(const GdiDuplication&) = delete;
  GdiDuplication& operator=(const GdiDuplication&) = delete;

  void set_regions(const std::vector<ScreenRect>& regions) override {
    if (regions == regions_) return;
    regions_ = regions;
    update_areas();
    taken_.clear();
    grabbed_ = false;
    changed_ = true;  // nothing of the new places has been taken yet
  }

  Result<ScreenChange> wait_for_change(milliseconds timeout) override {
    ScreenChange out;
    out.width = static_cast<std::uint32_t>(monitor_.right - monitor_.left);
    out.height = static_cast<std::uint32_t>(monitor_.bottom - monitor_.top);
    if (!monitor_unchanged()) return make_error(ErrorKind::AccessLost, "the monitor set-up changed");
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!changed_) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() > 0) Sleep(static_cast<DWORD>(std::min(left, kLookInterval).count()));
      if (auto grabbed = grab_areas(); !grabbed) return grabbed.error();
      grabbed_ = true;
      changed_ = differs_from_taken();
      if (std::chrono::steady_clock::now() >= until) break;
    }
    out.changed = changed_;
    return out;
  }

  Result<DesktopImage> take() override {
    // A picture grabbed by the wait that saw the change is as new as can be.
    if (!grabbed_) {
      if (auto grabbed = grab_areas(); !grabbed) {
        changed_ = true;  // look again next time
        return grabbed.error();
      }
    }
    grabbed_ = false;
    changed_ = false;
    keep_taken();
    DesktopImage out;
    out.width = static_cast<std::uint32_t>(monitor_.right - monitor_.left);
    out.height = static_cast<std::uint32_t>(monitor_.bottom - monitor_.top);
    const std::uint32_t pitch = static_cast<std::uint32_t>(dib_width_) * 4;
    if (regions_.empty()) {
      out.data = bits_;
      out.row_pitch = pitch;
      return out;
    }
    for (std::size_t k = 0; k < areas_.size(); ++k) {
      out.parts.push_back({areas_[k], bits_ + static_cast<std::size_t>(offsets_[k]) * pitch, pitch});
    }
    return out;
  }

  // The pictures stay in the one bitmap, overwritten by the next grab.
  void release_frame() override {}

 private:
  void update_areas() {
    areas_ = regions_;
    if (areas_.empty()) areas_.push_back({0, 0, monitor_.right - monitor_.left, monitor_.bottom - monitor_.top});
    offsets_.clear();
    int rows = 0, width = 0;
    for (const ScreenRect& r : areas_) {
      offsets_.push_back(rows);
      rows += r.bottom - r.top;
      width = std::max(width, r.right - r.left);
    }
    need_width_ = width;
    need_rows_ = rows;
  }

  bool monitor_unchanged() const {
    const POINT centre{monitor_.left + (monitor_.right - monitor_.left) / 2,
                       monitor_.top + (monitor_.bottom - monitor_.top) / 2};
    HMONITOR m = MonitorFromPoint(centre, MONITOR_DEFAULTTONULL);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (m == nullptr || GetMonitorInfoW(m, &info) == 0) return false;
    return ScreenRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom} ==
           monitor_;
  }

  // The areas one under the other in one top-down 32-bit bitmap, made once
  // and made anew only when they no longer fit.
  Result<void> ensure_dib() {
    if (bits_ != nullptr && need_width_ <= dib_width_ && need_rows_ <= dib_rows_) return {};
    drop_dib();
    memory_dc_ = CreateCompatibleDC(nullptr);
    if (memory_dc_ == nullptr) return make_error("CreateCompatibleDC: " + last_error_text());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = need_width_;
    info.bmiHeader.biHeight = -need_rows_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib_ = CreateDIBSection(memory_dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib_ == nullptr || bits == nullptr) {
      const std::string error = "CreateDIBSection: " + last_error_text();
      drop_dib();
      return make_error(error);
    }
    previous_object_ = SelectObject(memory_dc_, dib_);
    bits_ = static_cast<std::uint8_t*>(bits);
    dib_width_ = need_width_;
    dib_rows_ = need_rows_;
    return {};
  }

  void drop_dib() {
    if (memory_dc_ != nullptr && previous_object_ != nullptr) SelectObject(memory_dc_, previous_object_);
    if (dib_ != nullptr) DeleteObject(dib_);
    if (memory_dc_ != nullptr) DeleteDC(memory_dc_);
    memory_dc_ = nullptr;
    dib_ = nullptr;
    previous_object_ = nullptr;
    bits_ = nullptr;
    dib_width_ = dib_rows_ = 0;
  }

  Result<void> grab_areas() {
    if (auto made = ensure_dib(); !made) return made;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return make_error(std::string("GetDC failed"));
    Result<void> result;
    for (std::size_t k = 0; k < areas_.size() && result.ok(); ++k) {
      const ScreenRect& r = areas_[k];
      if (BitBlt(memory_dc_, 0, offsets_[k], r.right - r.left, r.bottom - r.top, screen, monitor_.left + r.left,
                 monitor_.top + r.top, SRCCOPY) == 0) {
        result = make_error("BitBlt: " + last_error_text());
      }
    }
    ReleaseDC(nullptr, screen);
    // The bits are read directly: GDI must have finished writing them.
    GdiFlush();
    return result;
  }

  // Whether the areas now in the bitmap differ from the last picture taken.
  bool differs_from_taken() const {
    if (taken_.empty()) return true;
    const std::size_t pitch = static_cast<std::size_t>(dib_width_) * 4;
    const std::uint8_t* kept = taken_.data();
    for (std::size_t k = 0; k < areas_.size(); ++k) {
      const ScreenRect& r = areas_[k];
      const std::size_t row = static_cast<std::size_t>(r.right - r.left) * 4;
      for (int y = 0; y < r.bottom - r.top; ++y, kept += row) {
        if (std::memcmp(kept, bits_ + (static_cast<std::size_t>(offsets_[k]) + y) * pitch, row) != 0) return true;
      }
    }
    return false;
  }

  void keep_taken() {
    const std::size_t pitch = static_cast<std::size_t>(dib_width_) * 4;
    taken_.clear();
    for (std::size_t k = 0; k < areas_.size(); ++k) {
      const ScreenRect& r = areas_[k];
      const std::size_t row = static_cast<std::size_t>(r.right - r.left) * 4;
      for (int y = 0; y < r.bottom - r.top; ++y) {
        const std::uint8_t* src = bits_ + (static_cast<std::size_t>(offsets_[k]) + y) * pitch;
        taken_.insert(taken_.end(), src, src + row);
      }
    }
  }

  ScreenRect monitor_;
  std::vector<ScreenRect> regions_;  // monitor pixels; empty: all of it
  std::vector<ScreenRect> areas_;    // what is grabbed: the regions, or the monitor
  std::vector<int> offsets_;         // first bitmap row of each area
  int need_width_ = 0, need_rows_ = 0;
  HDC memory_dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ previous_object_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  int dib_width_ = 0, dib_rows_ = 0;
  std::vector<std::uint8_t> taken_;  // the areas as last taken, row after row
  bool grabbed_ = false;             // the bitmap holds a grab newer than the last take
  bool changed_ = true;              // the first wait always reports a change
};

}  // namespace

std::unique_ptr<DesktopDuplication> open_gdi_duplication(const ScreenRect& monitor) {
  return std::make_unique<GdiDuplication>(monitor);
}

}  // namespace quillon
