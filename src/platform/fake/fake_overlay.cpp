/*
 * Plays a scripted overlay whose surfaces all work on the state of the FakeOverlay that opened
 * them. Batches given to push() wait in one queue, and each poll of any surface takes the oldest.
 * Paints are recorded in the order they arrive. One mutex guards everything, so a test thread can
 * script and inspect while a worker uses the surface.
 */
#include "platform/fake/fake_overlay.h"

#include <algorithm>
#include <thread>

namespace quillon {

class FakeOverlay::Surface final : public OverlaySurface {
 public:
  // Holds a plain reference, so the FakeOverlay must outlive its surfaces; the destructor still
  // writes to it.
  explicit Surface(FakeOverlay& owner) : owner_(owner) {}
  ~Surface() override {
    std::lock_guard<std::mutex> l(owner_.mutex_);
    --owner_.open_now_;
  }
  void poll(std::vector<OverlayInput>& out) override {
    std::lock_guard<std::mutex> l(owner_.mutex_);
    // Appends at most one batch and leaves what is already in `out`.
    if (owner_.queue_.empty()) return;
    out.insert(out.end(), owner_.queue_.front().begin(), owner_.queue_.front().end());
    owner_.queue_.pop_front();
  }
  bool escape_down() override {
    std::lock_guard<std::mutex> l(owner_.mutex_);
    return owner_.escape_;
  }
  void paint(const std::vector<OverlayShape>& shapes) override {
    std::lock_guard<std::mutex> l(owner_.mutex_);
    owner_.paints_.push_back(shapes);
  }

 private:
  FakeOverlay& owner_;
};

Result<std::unique_ptr<OverlaySurface>> FakeOverlay::open() {
  std::lock_guard<std::mutex> l(mutex_);
  // A failed open changes no counter.
  if (open_error_) return make_error(*open_error_);
  ++opens_;
  ++open_now_;
  // Open, open, close, open gives opens 3, open now 2, most open 2.
  most_open_ = std::max(most_open_, open_now_);
  return std::unique_ptr<OverlaySurface>(std::make_unique<Surface>(*this));
}

void FakeOverlay::push(std::vector<OverlayInput> batch) {
  std::lock_guard<std::mutex> l(mutex_);
  queue_.push_back(std::move(batch));
}

void FakeOverlay::hold_escape(bool held) {
  std::lock_guard<std::mutex> l(mutex_);
  escape_ = held;
}

void FakeOverlay::fail_open(std::optional<std::string> error) {
  std::lock_guard<std::mutex> l(mutex_);
  open_error_ = std::move(error);
}

int FakeOverlay::opens() const {
  std::lock_guard<std::mutex> l(mutex_);
  return opens_;
}

int FakeOverlay::open_now() const {
  std::lock_guard<std::mutex> l(mutex_);
  return open_now_;
}

int FakeOverlay::most_open_at_once() const {
  std::lock_guard<std::mutex> l(mutex_);
  return most_open_;
}

std::vector<std::vector<OverlayShape>> FakeOverlay::paints() const {
  std::lock_guard<std::mutex> l(mutex_);
  return paints_;
}

// Polls every 2 ms through opens(), taking the mutex briefly each time so open() can get in
// between.
bool FakeOverlay::wait_opens(int n, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (opens() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillon
