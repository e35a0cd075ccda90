/*
 * Lets the user draw a box on a full overlay window and stores it as the calibration of one
 * element. start() raises a generation number and chains a new thread behind the previous one;
 * run() then polls the drag, closes the window, and stores and saves the box. A run compares its
 * own generation with the current one to learn that it was replaced, and publish() makes that
 * check under the mutex that guards the number. The run mutex and the thread mutex are not held
 * together, and no thread is joined while holding either.
 */
#include "capture/overlay_runs.h"

#include <exception>
#include <thread>
#include <vector>

#include "capture/calibration_overlay.h"
#include "capture/screenshot.h"
#include "common/log.h"
#include "platform/platform.h"

namespace quillon {
namespace {

// One 32-bit value lets a single atomic store carry both coordinates, so a reader cannot pair a
// new x with an old y. The point (3, 2) becomes 2 * 65536 + 3 = 131075.
std::uint32_t packed(DragPoint p) { return std::uint32_t{p.x} | (std::uint32_t{p.y} << 16); }

// Top-left corner of the game window, or (0, 0) without one.
std::pair<std::int32_t, std::int32_t> game_origin(ScreenAccess* access) {
  if (access == nullptr) return {0, 0};
  auto connected = access->connect();
  if (!connected) return {0, 0};
  auto window = find_game_window(**connected);
  if (!window) return {0, 0};
  auto rect = (*connected)->window_rect(*window);
  if (rect) return {rect->left, rect->top};
  return {0, 0};
}

// The element goes into a script: anything but a plain name is escaped.
std::string js_text(const std::string& s) {
  std::string out;
  // Read as unsigned, so that bytes from 0x80 up pass through as UTF-8 and the shift below gives
  // an index from 0 to 15. A single quote (0x27) becomes \x27 and cannot end the script's string.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == ' ' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Sends the event only; a path that also has to end the polled status publishes that itself.
void fail(const OverlayJob& job, const std::string& error) {
  if (job.shell != nullptr) job.shell->emit("calibration-done", Json{{"element", job.element}, {"ok", false}, {"error", error}});
}

}  // namespace

template <class F>
void OverlayRuns::publish(std::uint64_t generation, F&& write) {
  // The check and the write share the mutex under which start() resets the status, so a replaced
  // run cannot overwrite the newer one's values. `write` runs with the mutex held and must not
  // take it again.
  std::lock_guard<std::mutex> l(mutex_);
  if (current(generation)) write();
}

void OverlayRuns::start(const std::shared_ptr<OverlayRuns>& self, OverlayJob job) {
  std::shared_future<void> previous;
  std::uint64_t generation = 0;
  auto finished = std::make_shared<std::promise<void>>();
  {
    std::lock_guard<std::mutex> l(self->mutex_);
    // The new number, the cleared status and the new future change under one lock. A wait_idle()
    // that follows therefore waits for this run even before its thread exists.
    generation = ++self->generation_;
    self->dragging_ = false;
    self->stop_ = false;
    self->finish_ = 0;
    previous = self->last_;
    self->last_ = finished->get_future().share();
  }
  // Each run's thread joins the one before, so only the newest is ever held.
  // It works on the bare pointer: the owner's destructor joins it.
  std::lock_guard<std::mutex> threads(self->thread_mutex_);
  // The old thread is moved into the lambda before the assignment, which leaves thread_ empty.
  // Assigning over a joinable std::thread would terminate the program.
  self->thread_ = std::thread([runs = self.get(), job = std::move(job), generation, previous, finished,
                               before = std::move(self->thread_)]() mutable {
    // The run before sees it was replaced within one pass and closes its window.
    if (previous.valid()) previous.wait();
    if (before.joinable()) before.join();
    // An exception that left the thread function would end the process, so it is logged here and
    // the promise below is still fulfilled.
    try {
      runs->run(job, generation);
    } catch (const std::exception& e) {
      console_line(std::string("[calibrate] overlay stopped: ") + e.what());
    }
    finished->set_value();
  });
}

void OverlayRuns::shut_down() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    ++generation_;  // an open run sees itself replaced and closes its window
  }
  // Joining happens on a local, outside the lock. The newest thread joins its predecessor, so this
  // one join covers the whole chain, and a second call finds nothing to join.
  std::thread last;
  {
    std::lock_guard<std::mutex> l(thread_mutex_);
    last = std::move(thread_);
  }
  if (last.joinable()) last.join();
}

OverlayRuns::~OverlayRuns() { shut_down(); }

std::shared_ptr<OverlayRuns> make_overlay_runs() { return std::make_shared<OverlayRuns>(); }

OverlayRuns::Outcome OverlayRuns::outcome() const {
  Outcome o;
  // Both flags come from one load: 0 is still open, 1 is done without success, 3 is done with
  // success.
  const std::uint8_t f = finish_.load();
  o.done = (f & kDone) != 0;
  o.ok = (f & kOk) != 0;
  return o;
}

void OverlayRuns::wait_idle() {
  std::shared_future<void> last;
  {
    // Only the future is copied under the lock; waiting with it held would block the run's own
    // status writes. Before the first start the future is invalid and the call returns at once.
    std::lock_guard<std::mutex> l(mutex_);
    last = last_;
  }
  if (last.valid()) last.wait();
}

void OverlayRuns::run(const OverlayJob& job, std::uint64_t generation) {
  // A run replaced while it waited for its predecessor ends here without opening a window.
  if (!current(generation)) return;
  if (job.overlay == nullptr) return fail(job, "Window failed");
  auto opened = job.overlay->open();
  if (!opened) return fail(job, opened.message());
  auto surface = std::move(opened).value();
  surface->paint({});
  console_line("[calibrate] Overlay shown \xE2\x80\x94 draw on screen (element=" + job.element + ")");

  // The time limit starts once the window is open and is read once, so a later change applies to
  // later runs.
  OverlayDrag drag(SteadyClock::now() + time_limit_.load());
  std::vector<OverlayInput> inputs;
  OverlayDrag::Phase phase = OverlayDrag::Phase::Open;
  bool replaced = false;
  while (true) {
    inputs.clear();
    surface->poll(inputs);
    // Stepped on every pass, even without input, so that the time limit can expire.
    phase = drag.step(SteadyClock::now(), surface->escape_down(), inputs);
    if (!current(generation)) {
      replaced = true;
      break;
    }
    // Published before the phase is tested, so the step that ends the drag also leaves its final
    // points in the status.
    publish(generation, [&] {
      dragging_ = drag.dragging();
      start_ = packed(drag.start());
      end_ = packed(drag.end());
    });
    if (phase != OverlayDrag::Phase::Open) break;
    if (drag.changed()) surface->paint(overlay_guide(drag.start(), drag.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The window goes before the box is handled, and before this thread's promise lets a following
  // run open its own.
  surface.reset();
  if (replaced) return;  // ended as cancelled: the newer run owns the status

  switch (phase) {
    case OverlayDrag::Phase::TimedOut:
      return fail(job, "Timeout");
    case OverlayDrag::Phase::Lost:
      return fail(job, "Window failed");
    case OverlayDrag::Phase::Cancelled:
      if (drag.escape_held()) console_line("[calibrate] ESC pressed \xE2\x80\x94 cancelling");
      return publish(generation, [&] {
        stop_ = true;
        finish_ = kDone;
      });
    // Open cannot get here, because the loop ends only on another phase or on a replacement, which
    // has returned already.
    case OverlayDrag::Phase::Open:
    case OverlayDrag::Phase::Released:
      break;
  }
  publish(generation, [&] { stop_ = true; });

  const auto [left, top] = game_origin(job.screen);
  const DrawnBox box = drawn_box(drag.start(), drag.end(), left, top);
  if (too_small(box)) {
    publish(generation, [&] { finish_ = kDone; });
    return fail(job, "Too small");
  }
  console_line("[calibrate] " + job.element + " box: (" + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
               std::to_string(box.w) + "," + std::to_string(box.h) + ")");
  std::vector<std::string> lines;
  {
    auto c = job.calibration->lock();
    lines = store_drawn_box(*c, job.element, box);
  }
  for (const std::string& line : lines) console_line(line);
  {
    // Held while saving, so the file is written from a record that nobody changes midway.
    auto c = job.calibration->lock();
    save_calibration_file(*c, job.data_dir);
  }
  // ok and done at once: no poll sees the run done without its success.
  publish(generation, [&] { finish_ = kDone | kOk; });
  if (job.shell != nullptr && job.shell->has_window("main")) {
    const std::string script = "onCalibrationDone({ok:true,element:'" + js_text(job.element) + "'})";
    (void)job.shell->eval("main", script);
    console_line("[calibrate] JS eval sent: " + script);
  }
}

}  // namespace quillon
