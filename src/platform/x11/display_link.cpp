#include "platform/x11/display_link.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log.h"

namespace quillon {
namespace {

// The I/O error handler is process-wide. For our links it stays quiet (the
// owner reports the loss in its own words); other connections, a toolkit's for
// one, keep the handler they had.
std::mutex g_links_mutex;
std::vector<Display*> g_links;
XIOErrorHandler g_previous_io_handler = nullptr;
// Links whose server went away. Xlib can block for good inside XCloseDisplay
// on such a link, so only the socket is closed; the rest stays here.
std::vector<Display*> g_abandoned;

bool server_gone(Display* d) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

int on_io_error(Display* d) {
  {
    std::lock_guard<std::mutex> l(g_links_mutex);
    if (std::find(g_links.begin(), g_links.end(), d) != g_links.end()) return 0;
  }
  return g_previous_io_handler != nullptr ? g_previous_io_handler(d) : 0;
}

}  // namespace

std::unique_ptr<DisplayLink> DisplayLink::open(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_io_handler = XSetIOErrorHandler(on_io_error); });
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (d == nullptr) return nullptr;
  return std::unique_ptr<DisplayLink>(new DisplayLink(d));
}

DisplayLink::DisplayLink(Display* d) : display_(d) {
  {
    std::lock_guard<std::mutex> l(g_links_mutex);
    g_links.push_back(d);
  }
  // Called once the connection breaks, where Xlib would otherwise exit(); the
  // call that ran into the break then returns a failure.
  XSetIOErrorExitHandler(d, &DisplayLink::on_broken, this);
}

DisplayLink::~DisplayLink() {
  {
    std::lock_guard<std::mutex> l(g_links_mutex);
    g_links.erase(std::remove(g_links.begin(), g_links.end(), display_), g_links.end());
    if (lost() || server_gone(display_)) {
      close(ConnectionNumber(display_));
      g_abandoned.push_back(display_);
      return;
    }
  }
  XCloseDisplay(display_);
}

void DisplayLink::on_broken(Display*, void* self) {
  static_cast<DisplayLink*>(self)->lost_.store(true, std::memory_order_release);
}

WorkerDisplay::WorkerDisplay(std::string name, std::string tag, Setup setup)
    : name_(std::move(name)), tag_(std::move(tag)), setup_(std::move(setup)) {}

Display* WorkerDisplay::get() {
  const auto now = std::chrono::steady_clock::now();
  if (link_ != nullptr && link_->lost()) {
    link_.reset();
    was_lost_ = true;
    next_attempt_ = now + kRetry;
    console_line(tag_ + " display lost, retrying every 2s");
  }
  if (link_ == nullptr && now >= next_attempt_) {
    link_ = DisplayLink::open(name_);
    if (link_ != nullptr && setup_ && !setup_(link_->get())) link_.reset();
    if (link_ == nullptr) {
      next_attempt_ = now + kRetry;
    } else if (was_lost_) {
      was_lost_ = false;
      console_line(tag_ + " display back");
    }
  }
  return link_ != nullptr ? link_->get() : nullptr;
}

}  // namespace quillon
