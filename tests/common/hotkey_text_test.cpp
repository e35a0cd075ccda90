#include "common/hotkey_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/json.h"

namespace quillon {
namespace {

// The cases the page's grammar is tested with too.
const Json& cases() {
  static const Json doc = [] {
    std::ifstream in(HOTKEY_TEXT_CASES, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    return parsed ? *parsed : Json::object();
  }();
  return doc;
}

Hotkey expected_key(const Json& c) {
  Hotkey k;
  k.vk = c.at("vk").get<std::uint16_t>();
  k.extended = c.value("extended", false);
  k.device = c.value("mouse", false) ? Hotkey::Device::Mouse : Hotkey::Device::Keyboard;
  return k;
}

TEST(HotkeyText, EveryKeyReadsAsItsCodeAndWritesBackTheSameText) {
  ASSERT_TRUE(cases().contains("keys")) << "cannot read " << HOTKEY_TEXT_CASES;
  std::vector<std::string> listed;
  std::set<std::pair<int, bool>> codes;  // (vk, extended) of the keyboard keys
  for (const Json& c : cases().at("keys")) {
    const std::string text = c.at("text");
    listed.push_back(text);
    const Hotkey want = expected_key(c);
    auto got = parse_hotkey_text(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
    EXPECT_EQ(hotkey_text(want), text);
    EXPECT_TRUE(hotkey_pressable(text)) << text;
    EXPECT_TRUE(codes.emplace(want.vk + (want.device == Hotkey::Device::Mouse ? 0x1000 : 0), want.extended).second)
        << text << " names a key another text names";
  }
  EXPECT_EQ(hotkey_key_names(), listed) << "every key of the grammar, and no other";
}

// The modifiers in their one order, in front of any key, mouse buttons too.
TEST(HotkeyText, ModifiersLeadInTheirOrder) {
  for (const Json& c : cases().at("with_modifiers")) {
    const std::string text = c.at("text");
    auto plain = parse_hotkey_text(c.at("key").get<std::string>());
    ASSERT_TRUE(plain) << text;
    Hotkey want = *plain;
    want.ctrl = c.value("ctrl", false);
    want.alt = c.value("alt", false);
    want.shift = c.value("shift", false);
    auto got = parse_hotkey_text(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
    EXPECT_EQ(hotkey_text(want), text);
  }
  // Every combination over every key goes round.
  for (const std::string& name : hotkey_key_names()) {
    for (int m = 0; m < 8; ++m) {
      Hotkey k = *parse_hotkey_text(name);
      k.ctrl = (m & 1) != 0;
      k.alt = (m & 2) != 0;
      k.shift = (m & 4) != 0;
      const std::string text = hotkey_text(k);
      auto back = parse_hotkey_text(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, k) << text;
    }
  }
}

TEST(HotkeyText, TextsOutsideTheGrammarNameNoKey) {
  for (const Json& c : cases().at("refused")) {
    const std::string text = c;
    EXPECT_FALSE(parse_hotkey_text(text)) << '"' << text << '"';
    EXPECT_FALSE(hotkey_pressable(text)) << '"' << text << '"';
  }
}

// Keys that no text names write as no text, whatever their modifiers.
TEST(HotkeyText, KeysWithoutANameWriteNothing) {
  const Hotkey nameless[] = {
      {false, false, false, Hotkey::Device::Keyboard, 0x1B, false},  // Escape
      {false, false, false, Hotkey::Device::Keyboard, 0x14, false},  // Caps Lock
      {true, false, false, Hotkey::Device::Keyboard, 0x88, false},   // past F24
      {false, false, false, Hotkey::Device::Keyboard, 0x41, true},   // an extended A
      {false, false, false, Hotkey::Device::Keyboard, 0x25, false},  // the keypad's Left
      {false, false, true, Hotkey::Device::Mouse, 0x01, false},      // the left button
      {false, false, false, Hotkey::Device::Mouse, 0x41, false},
      {false, false, false, Hotkey::Device::Keyboard, 0x05, false},  // a button's code as a key
      {false, false, false, Hotkey::Device::Keyboard, 0, false},
  };
  for (const Hotkey& k : nameless) EXPECT_EQ(hotkey_text(k), "") << k.vk;
}

}  // namespace
}  // namespace quillon
