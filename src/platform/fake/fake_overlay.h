#pragma once
// A scripted calibration overlay: inputs handed out poll by poll, Escape held
// on demand, and a record of what was painted and how many windows were up.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/overlay.h"

namespace quillon {

class FakeOverlay final : public OverlayAccess {
 public:
  Result<std::unique_ptr<OverlaySurface>> open() override;

  // One poll's worth of inputs; polls with nothing queued get nothing.
  void push(std::vector<OverlayInput> batch);
  void hold_escape(bool held);
  // Later opens fail with this text; nullopt lets them succeed again.
  void fail_open(std::optional<std::string> error);

  int opens() const;
  int open_now() const;
  int most_open_at_once() const;
  // The shapes of every paint, oldest first.
  std::vector<std::vector<OverlayShape>> paints() const;
  // Waits until `n` surfaces have been opened in all; false on time-out.
  bool wait_opens(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  class Surface;
  mutable std::mutex mutex_;
  std::deque<std::vector<OverlayInput>> queue_;
  bool escape_ = false;
  std::optional<std::string> open_error_;
  int opens_ = 0, open_now_ = 0, most_open_ = 0;
  std::vector<std::vector<OverlayShape>> paints_;
};

}  // namespace quillon
