#pragma once
// What a platform gives the back end's workers, as its factory found it at
// start-up. A piece that could not be opened is still there (it connects once
// it can), but the factory says so rather than leave it to send into nothing.
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/overlay.h"
#include "platform/screen.h"

namespace quillon {

struct PlatformDevices {
  std::shared_ptr<ScreenAccess> screen;
  std::shared_ptr<KeySender> keys;
  std::shared_ptr<KeyboardState> keyboard;
  std::shared_ptr<OverlayAccess> overlay;
  // False when key sending could not be opened: presses go nowhere for now.
  bool key_sending_ok = true;
  // One log line for each piece that could not be opened.
  std::vector<std::string> problems;
};

}  // namespace quillon
