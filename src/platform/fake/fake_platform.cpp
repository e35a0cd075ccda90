/*
 * Looks variables up in a plain map and records URLs under a mutex instead of opening them.
 */
#include "platform/fake/fake_platform.h"

namespace quillon {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  // A variable set to empty text is still found; only an absent one gives nullopt.
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

void FakeUrlOpener::open_url(const std::string& url) {
  std::lock_guard<std::mutex> l(mutex_);
  opened_.push_back(url);
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard<std::mutex> l(mutex_);
  return opened_;
}

}  // namespace quillon
