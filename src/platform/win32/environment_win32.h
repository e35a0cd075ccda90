#pragma once
// The environment, URL opening and the start-up settings of the Windows programs.
#include "platform/platform.h"

namespace quillon {

class Win32Environment : public Environment {
 public:
  // Read as UTF-16 and handed on as UTF-8, so that names outside the code page survive.
  std::optional<std::string> get(const std::string& name) const override;
  std::optional<std::string> executable_dir() const override;
};

// Hands http and https URLs to the default browser; anything else is dropped,
// because the shell would run a file or a program named by it.
class Win32UrlOpener : public UrlOpener {
 public:
  void open_url(const std::string& url) override;
};

// Whether the URL is one the opener hands on.
bool is_web_url(const std::string& url);

// The application id that groups the program's windows on the taskbar;
// per-monitor DPI awareness, so that window rectangles and grabbed pixels
// agree on scaled displays; log lines on stderr ending in "\n" alone, as on
// Linux, also when it is a file. Failures are ignored.
void prepare_process();

}  // namespace quillon
