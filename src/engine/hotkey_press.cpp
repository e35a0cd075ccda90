/*
 * Expands a hotkey text into an ordered run of key events, with each wait going through the
 * Sleeper, so a caller can shorten the pauses without changing which events are sent or their
 * order.
 */
#include "engine/hotkey_press.h"

#include <vector>

#include "common/hotkey_text.h"
#include "common/stop_wait.h"

namespace quillon {

using std::chrono::milliseconds;

namespace {

std::vector<KeyEvent> modifier_downs(const Hotkey& key) {
  std::vector<KeyEvent> out;
  if (key.ctrl) out.push_back({kVkLeftControl, kScanLeftControl, false});
  if (key.alt) out.push_back({kVkLeftAlt, kScanLeftAlt, false});
  if (key.shift) out.push_back({kVkLeftShift, kScanLeftShift, false});
  return out;
}

KeyEvent key_down(const Hotkey& key) {
  const auto kind = key.device == Hotkey::Device::Mouse ? KeyEvent::Kind::MouseButton : KeyEvent::Kind::Key;
  // The scan code stays 0 here, unlike for the modifiers; `kind` tells whether vk means a mouse
  // button.
  return KeyEvent{key.vk, 0, false, key.extended, kind};
}

}  // namespace

void RealSleeper::sleep(milliseconds d) { sleep_unless_stopped(stop_, d); }

void press_hotkey(KeySender& keys, Sleeper& sleeper, std::string_view text) {
  auto key = parse_hotkey_text(text);
  if (!key) return;
  const std::vector<KeyEvent> mods = modifier_downs(*key);
  for (const KeyEvent& m : mods) keys.send(m);
  if (!mods.empty()) sleeper.sleep(milliseconds(30));
  KeyEvent k = key_down(*key);
  keys.send(k);
  sleeper.sleep(milliseconds(50));
  // Reusing the event gives the release the same key, extended flag and kind as the press.
  k.key_up = true;
  keys.send(k);
  sleeper.sleep(milliseconds(10));
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
    KeyEvent up = *it;
    up.key_up = true;
    keys.send(up);
  }
}

}  // namespace quillon
