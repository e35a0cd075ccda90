// Hotkey texts and icon file names come from pages, shared configurations and
// folders on disk. A hotkey text either names one key (every down followed by
// its up, the modifiers wrapped around it) and reads back from its own text,
// or sends nothing; a file name gives an
// entry with a non-empty id and a label, or none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/hotkey_text.h"
#include "engine/hero_data.h"
#include "engine/key_input.h"

namespace {

struct Keys : quillon::KeySender {
  std::vector<quillon::KeyEvent> events;
  void send(const quillon::KeyEvent& e) override { events.push_back(e); }
};
struct NoSleep : quillon::Sleeper {
  void sleep(std::chrono::milliseconds) override {}
};

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  Keys keys;
  NoSleep sleeper;
  quillon::press_hotkey(keys, sleeper, text);
  auto key = quillon::parse_hotkey_text(text);
  const std::size_t mods = !key ? 0 : std::size_t{key->ctrl} + key->alt + key->shift;
  const std::size_t expected = !key ? 0 : 2 + 2 * mods;
  if (keys.events.size() != expected) fail("unexpected event count", text);
  if (key) {
    if (quillon::hotkey_text(*key) != text) fail("text does not read back", text);
    const auto& ev = keys.events;
    for (std::size_t i = 0; i < expected / 2; ++i) {
      quillon::KeyEvent down = ev[i], up = ev[expected - 1 - i];
      if (down.key_up || !up.key_up) fail("key not pressed then released", text);
      up.key_up = false;
      if (!(up == down)) fail("released key is not the pressed one", text);
    }
    if (ev[mods].vk != key->vk) fail("modifiers not wrapped around the key", text);
  }

  if (auto e = quillon::ability_entry(text, "relics", "Relic")) {
    if (e->id.empty()) fail("entry without an id", text);
    if (e->icon_path != "game-data/relics/" + text) fail("icon path does not name the file", text);
  }
  (void)quillon::ability_label(text);
  (void)quillon::normalised_ability_id(text);
  return 0;
}
