#pragma once
#include <optional>

#include "platform/platform.h"
#include "platform/termination.h"

namespace quillon {

class LinuxEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::string> executable_dir() const override;
};

// GIO's default handler for the URL's scheme.
class GioUrlOpener : public UrlOpener {
 public:
  void open_url(const std::string& url) override;
};

}  // namespace quillon
