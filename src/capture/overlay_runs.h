#pragma once
// The calibration overlay's runs: one thread per start_click_calibration, the
// overlay status that check_cal_done reads, and the outcome of each run told
// to the pages ("calibration-done" on failure, a script in "main" on success).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/locks.h"
#include "state/calibration.h"

namespace quillon {

class WebShell;
class OverlayAccess;
class ScreenAccess;

struct OverlayJob {
  std::string element;
  WebShell* shell = nullptr;        // events and the success script
  OverlayAccess* overlay = nullptr; // nothing: the window cannot be made
  ScreenAccess* screen = nullptr;   // to find the game window; nothing: origin (0, 0)
  std::shared_ptr<Locked<PixelConfig>> calibration;
  std::string data_dir;
};

class OverlayRuns {
 public:
  struct Outcome {
    bool done = false, ok = false;
  };

  // Clears the status and runs the overlay on a new thread. A run still open
  // ends as cancelled and takes its window down before the new one opens, so
  // two overlays never fight over the pointer. The destructor waits for the run.
  static void start(const std::shared_ptr<OverlayRuns>& self, OverlayJob job);

  // done and ok are one value, so a run seen done is seen with its final ok.
  Outcome outcome() const;
  bool dragging() const { return dragging_.load(); }

  // How long a run waits for a released drag (30 s; tests shorten it).
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_.store(limit); }
  // Waits until the most recent run has ended (for tests and shut-down).
  void wait_idle();
  // Ends an open run as replaced and joins its thread; later starts still run.
  void shut_down();

  OverlayRuns() = default;
  OverlayRuns(const OverlayRuns&) = delete;
  OverlayRuns& operator=(const OverlayRuns&) = delete;
  ~OverlayRuns();

 private:
  void run(const OverlayJob& job, std::uint64_t generation);
  bool current(std::uint64_t generation) const { return generation_.load() == generation; }
  // Status writes of a run that was not replaced by a newer one.
  template <class F>
  void publish(std::uint64_t generation, F&& write);

  static constexpr std::uint8_t kDone = 1, kOk = 2;
  std::atomic<bool> dragging_{false}, stop_{false};
  std::atomic<std::uint8_t> finish_{0};  // kDone, kOk
  std::atomic<std::uint32_t> start_{0}, end_{0};  // x in the low, y in the high 16 bits
  std::atomic<std::chrono::milliseconds> time_limit_{std::chrono::seconds(30)};

  std::mutex mutex_;  // generation changes and status writes
  std::atomic<std::uint64_t> generation_{0};
  std::shared_future<void> last_;  // ends when the newest run's thread is done
  std::mutex thread_mutex_;
  std::thread thread_;  // the newest run's; it joins the ones before
};

}  // namespace quillon
