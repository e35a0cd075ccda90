#pragma once
// The screen on Windows: top-level windows by exact title, monitors as the
// desktop lays them out, duplications of one monitor, GDI still pictures.
#include <atomic>

#include "platform/screen.h"

namespace quillon {

class Win32ScreenAccess final : public ScreenAccess {
 public:
  // `try_desktop_duplication` false reads the screen with GDI grabs from the start.
  explicit Win32ScreenAccess(bool try_desktop_duplication = true) : try_duplication_(try_desktop_duplication) {}
  // Always succeeds: there is no server to reach.
  Result<std::unique_ptr<ScreenConnection>> connect() override;

 private:
  bool try_duplication_;
  std::atomic<bool> told_gdi_{false};  // the fallback to GDI is logged once a process
};

}  // namespace quillon
