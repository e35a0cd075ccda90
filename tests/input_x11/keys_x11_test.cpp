/*
 * Tests key sending and key reading on X11, from the code tables up to the hotkey thread. The
 * KeysymTable tests compare plain lookups with a table written out here, and the KeysX11 tests
 * work against a virtual X server. There the sender presses keys over its own connection, and a
 * focused window or the keyboard state observes them over another. Order holds within one
 * connection but not across two, so many checks poll until the server has caught up or force a
 * round trip with XSync.
 */
#include "platform/x11/keys_x11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/hotkey_text.h"
#include "engine/hotkeys.h"
#include "engine/key_input.h"
#include "platform/x11/vk_keysyms.h"
#include "support/eventually.h"
#include "state/app_state.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Above, Below) that clash with names above.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillon {
namespace {

// Each test gets a new fixture and with it a new Xvfb object. A skip in SetUp also keeps the test
// body from running, so the bodies can rely on xvfb.ok().
struct KeysX11 : ::testing::Test {
  testing::Xvfb xvfb;
  void SetUp() override {
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb not available";
  }
};

// A mapped window with the keyboard focus that collects its key events.
struct FocusWindow {
  // A null name makes Xlib take the display from the DISPLAY variable, so this must be built while
  // that names the test server.
  Display* d = XOpenDisplay(nullptr);
  Window w = 0;
  FocusWindow() {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    // StructureNotifyMask is what delivers MapNotify; without it the loop below would never end.
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    // X refuses the focus to a window that is not viewable yet, so the constructor waits until the
    // window is mapped.
    for (XEvent e;;) {
      XNextEvent(d, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // Makes the server handle the focus change before the constructor returns. Otherwise keys sent
    // over another connection could arrive first and miss this window.
    XSync(d, False);
  }
  ~FocusWindow() { XCloseDisplay(d); }

  // Each press (KeyPress or ButtonPress) until `n` arrived.
  std::vector<XEvent> press_events(std::size_t n) {
    // Releases and other events are taken off the queue and dropped. After 5 s the result may hold
    // fewer than n presses, so callers check its size before they index it.
    std::vector<XEvent> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      // XNextEvent blocks on an empty queue, which would defeat the deadline, so it is called only
      // when something is pending.
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress || e.type == ButtonPress) out.push_back(e);
    }
    return out;
  }

  // Text of each key press until `n` presses arrived, with whether Shift was held.
  std::vector<std::pair<std::string, bool>> presses(std::size_t n) {
    // Reads the same queue as press_events, so a press taken by one is gone for the other. Button
    // presses are dropped here.
    std::vector<std::pair<std::string, bool>> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != KeyPress) continue;
      char buf[8] = {};
      KeySym sym = 0;
      // The buffer is not null-terminated by Xlib, so the returned length sets the string's end. A
      // modifier key gives length 0 and thus an empty text.
      int len = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      // The state in an X event is the one just before it, so Shift's own press reports false and
      // only the key after it reports true.
      out.emplace_back(std::string(buf, static_cast<std::size_t>(len)), (e.xkey.state & ShiftMask) != 0);
    }
    return out;
  }
};

using Syms = std::vector<unsigned long>;

// Every code a page can store from a keyboard, with the keysyms it names.
const std::map<std::uint32_t, Syms>& expected_table() {
  static const std::map<std::uint32_t, Syms> table = [] {
    std::map<std::uint32_t, Syms> t = {
        {0x03, {XK_Break, XK_Cancel}},
        {0x08, {XK_BackSpace}},
        {0x09, {XK_Tab, XK_ISO_Left_Tab}},
        {0x0C, {XK_Clear, XK_KP_Begin}},
        {0x0D, {XK_Return, XK_KP_Enter}},
        {0x10, {XK_Shift_L, XK_Shift_R}},
        {0x11, {XK_Control_L, XK_Control_R}},
        {0x12, {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift}},
        {0x13, {XK_Pause}},
        {0x14, {XK_Caps_Lock}},
        {0x15, {XK_Hangul, XK_Kana_Lock}},
        {0x17, {XK_Hangul_Jeonja}},
        {0x18, {XK_Hangul_End}},
        {0x19, {XK_Hangul_Hanja, XK_Kanji}},
        {0x1B, {XK_Escape}},
        {0x1C, {XK_Henkan}},
        {0x1D, {XK_Muhenkan}},
        {0x1F, {XK_Mode_switch}},
        {0x20, {XK_space, XK_KP_Space}},
        {0x21, {XK_Page_Up, XK_KP_Page_Up}},
        {0x22, {XK_Page_Down, XK_KP_Page_Down}},
        {0x23, {XK_End, XK_KP_End}},
        {0x24, {XK_Home, XK_KP_Home}},
        {0x25, {XK_Left, XK_KP_Left}},
        {0x26, {XK_Up, XK_KP_Up}},
        {0x27, {XK_Right, XK_KP_Right}},
        {0x28, {XK_Down, XK_KP_Down}},
        {0x29, {XK_Select}},
        {0x2B, {XK_Execute}},
        {0x2C, {XK_Print, XK_Sys_Req}},
        {0x2D, {XK_Insert, XK_KP_Insert}},
        {0x2E, {XK_Delete, XK_KP_Delete}},
        {0x2F, {XK_Help}},
        {0x5B, {XK_Super_L}},
        {0x5C, {XK_Super_R}},
        {0x5D, {XK_Menu}},
        {0x5F, {XF86XK_Sleep}},
        {0x6A, {XK_KP_Multiply}},
        {0x6B, {XK_KP_Add}},
        {0x6C, {XK_KP_Separator}},
        {0x6D, {XK_KP_Subtract}},
        {0x6E, {XK_KP_Decimal}},
        {0x6F, {XK_KP_Divide}},
        {0x90, {XK_Num_Lock}},
        {0x91, {XK_Scroll_Lock}},
        {0xA0, {XK_Shift_L}},
        {0xA1, {XK_Shift_R}},
        {0xA2, {XK_Control_L}},
        {0xA3, {XK_Control_R}},
        {0xA4, {XK_Alt_L}},
        {0xA5, {XK_Alt_R, XK_ISO_Level3_Shift}},
        {0xA6, {XF86XK_Back}},
        {0xA7, {XF86XK_Forward}},
        {0xA8, {XF86XK_Refresh}},
        {0xA9, {XF86XK_Stop}},
        {0xAA, {XF86XK_Search}},
        {0xAB, {XF86XK_Favorites}},
        {0xAC, {XF86XK_HomePage}},
        {0xAD, {XF86XK_AudioMute}},
        {0xAE, {XF86XK_AudioLowerVolume}},
        {0xAF, {XF86XK_AudioRaiseVolume}},
        {0xB0, {XF86XK_AudioNext}},
        {0xB1, {XF86XK_AudioPrev}},
        {0xB2, {XF86XK_AudioStop}},
        {0xB3, {XF86XK_AudioPlay, XF86XK_AudioPause}},
        {0xB4, {XF86XK_Mail}},
        {0xB5, {XF86XK_AudioMedia}},
        {0xB6, {XF86XK_MyComputer}},
        {0xB7, {XF86XK_Calculator}},
        {0xBA, {XK_semicolon}},
        {0xBB, {XK_equal}},
        {0xBC, {XK_comma}},
        {0xBD, {XK_minus}},
        {0xBE, {XK_period}},
        {0xBF, {XK_slash}},
        {0xC0, {XK_grave}},
        {0xDB, {XK_bracketleft}},
        {0xDC, {XK_backslash}},
        {0xDD, {XK_bracketright}},
        {0xDE, {XK_apostrophe}},
        {0xDF, {XK_notsign}},
        {0xE2, {XK_less}},
    };
    // With i = 5 this maps 0x35 to XK_5 and 0x65 to XK_KP_5.
    for (std::uint32_t i = 0; i < 10; ++i) {
      t['0' + i] = {XK_0 + i};
      t[0x60 + i] = {XK_KP_0 + i};
    }
    // The order within a list counts, because the lists are compared element by element and
    // KeymapRoundTripForPageKeys uses the front one.
    for (std::uint32_t i = 0; i < 26; ++i) t['A' + i] = {XK_A + i, XK_a + i};
    // Covers 0x70 to 0x87; i = 12 gives 0x7C for F13.
    for (std::uint32_t i = 0; i < 24; ++i) t[0x70 + i] = {XK_F1 + i};
    return t;
  }();
  return table;
}

TEST(KeysymTable, EveryCodeNamesItsKeysAndNothingElse) {
  const auto& table = expected_table();
  // Walks codes that are not in the table too, so a keysym list that turns up for an unlisted code
  // fails.
  for (std::uint32_t vk = 0; vk <= 0xFF; ++vk) {
    auto it = table.find(vk);
    EXPECT_EQ(keysyms_for_vk(vk), it == table.end() ? Syms{} : it->second) << std::hex << "vk 0x" << vk;
  }
  EXPECT_TRUE(keysyms_for_vk(0x100).empty());
  // The low 16 bits of this value are 0x5A, the code of Z, so a lookup that cut the code to 16
  // bits would wrongly find a key.
  EXPECT_TRUE(keysyms_for_vk(0x5A + 0x10000).empty());
}

TEST(KeysymTable, KeysymsLeadBackToTheirCode) {
  std::map<unsigned long, std::uint32_t> seen;
  for (const auto& [vk, syms] : expected_table()) {
    for (unsigned long sym : syms) {
      const std::uint32_t back = vk_for_keysym(sym);
      // The side-less modifiers share their keysyms with the sided codes.
      const bool sideless = vk >= 0x10 && vk <= 0x12;
      if (sideless) {
        // The sided codes come in pairs from 0xA0 on. For 0x11 the sum gives 0xA2 or 0xA3, the
        // left and right Control.
        EXPECT_TRUE(back == 0xA0 + 2 * (vk - 0x10) || back == 0xA1 + 2 * (vk - 0x10)) << std::hex << sym;
        continue;
      }
      EXPECT_EQ(back, vk) << std::hex << "keysym 0x" << sym;
      // A keysym listed under two codes could lead back to only one of them, so each may be
      // entered just once. The side-less codes have left the loop body before this point.
      EXPECT_TRUE(seen.emplace(sym, vk).second) << std::hex << "keysym 0x" << sym << " named twice";
    }
  }
  EXPECT_EQ(vk_for_keysym(XK_exclam), 0u);  // shifted symbols are not keys of their own
  EXPECT_EQ(vk_for_keysym(XK_VoidSymbol), 0u);
  EXPECT_EQ(vk_for_keysym(0), 0u);
}

TEST(KeysymTable, MouseButtonsBothWays) {
  // X counts the middle button as 2 and the right one as 3, so codes 0x02 and 0x04 cross over to 3
  // and 2.
  const std::vector<std::pair<std::uint32_t, unsigned>> buttons = {{0x01, 1}, {0x02, 3}, {0x04, 2}, {0x05, 8}, {0x06, 9}};
  for (auto [vk, button] : buttons) {
    EXPECT_EQ(x_button_for_vk(vk), button) << vk;
    EXPECT_EQ(vk_for_x_button(button), vk) << button;
    EXPECT_TRUE(keysyms_for_vk(vk).empty()) << vk;
  }
  // 0x03 lies among the mouse codes but is a keyboard code in the table above, so it must give no
  // button.
  for (std::uint32_t vk : {0x00u, 0x03u, 0x07u, 0x41u}) EXPECT_EQ(x_button_for_vk(vk), 0u) << vk;
  for (unsigned b : {0u, 4u, 5u, 10u}) EXPECT_EQ(vk_for_x_button(b), 0u) << b;  // 4 and 5 are the wheel
}

TEST_F(KeysX11, FocusedWindowReceivesKeysInOrder) {
  FocusWindow win;
  auto sender = X11KeySender::open();
  ASSERT_TRUE(sender);
  RealSleeper sleeper;
  press_hotkey(*sender, sleeper, "4");
  press_hotkey(*sender, sleeper, "s-Q");
  // Three presses are due: the 4, then Shift, then Q.
  auto got = win.presses(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(std::string("4"), false));
  EXPECT_EQ(got[1].second, false);  // Shift itself, no text
  EXPECT_EQ(got[2], std::make_pair(std::string("Q"), true));
}

// The keysym (or pointer button) each key of the hotkey grammar stands for.
std::map<std::string, unsigned long> grammar_keysyms() {
  std::map<std::string, unsigned long> t = {
      {"Space", XK_space},       {"-", XK_minus},          {"=", XK_equal},         {"[", XK_bracketleft},
      {"]", XK_bracketright},    {"\\", XK_backslash},     {";", XK_semicolon},     {"'", XK_apostrophe},
      {",", XK_comma},           {".", XK_period},         {"/", XK_slash},         {"`", XK_grave},
      {"NumAdd", XK_KP_Add},     {"NumSub", XK_KP_Subtract}, {"NumMul", XK_KP_Multiply}, {"NumDiv", XK_KP_Divide},
      {"NumDecimal", XK_KP_Decimal}, {"NumEnter", XK_KP_Enter}, {"Insert", XK_Insert}, {"Delete", XK_Delete},
      {"Home", XK_Home},         {"End", XK_End},          {"PageUp", XK_Prior},    {"PageDown", XK_Next},
      {"Up", XK_Up},             {"Down", XK_Down},        {"Left", XK_Left},       {"Right", XK_Right},
      {"Tab", XK_Tab},           {"Enter", XK_Return},     {"Backspace", XK_BackSpace},
  };
  for (unsigned i = 0; i < 10; ++i) {
    t[std::string(1, static_cast<char>('0' + i))] = XK_0 + i;
    t["Num" + std::to_string(i)] = XK_KP_0 + i;
  }
  // The upper-case keysym stands for the letter with or without Shift, because the test looks for
  // it on all levels of the pressed key.
  for (unsigned i = 0; i < 26; ++i) t[std::string(1, static_cast<char>('A' + i))] = XK_A + i;
  for (unsigned i = 0; i < 24; ++i) t["F" + std::to_string(i + 1)] = XK_F1 + i;
  return t;
}
const std::map<std::string, unsigned> kGrammarButtons = {{"M3", 2}, {"M4", 8}, {"M5", 9}};

// Drops the pauses that press_hotkey asks for, which keeps the long list of texts quick. Order
// does not suffer, since the server handles one connection's requests in sequence.
struct NoSleep final : Sleeper {
  void sleep(std::chrono::milliseconds) override {}
};

// Every key a slot can be given reaches the focused window as its keysym
// with the modifiers it names, and the mouse buttons as button presses where
// the pointer is. Keys the server's keyboard map lacks (F13..F24 here) are
// given a spare key code; the map is asked afresh to see what a key types.
TEST_F(KeysX11, EveryHotkeyTextArrivesAsItsKeyWithItsModifiers) {
  FocusWindow win;
  // Button events go to the window under the pointer, not to the one with the focus, so the
  // pointer is moved inside the 200 by 100 window first.
  XWarpPointer(win.d, 0, win.w, 0, 0, 0, 0, 50, 50);
  XSync(win.d, False);
  auto sender = X11KeySender::open();
  ASSERT_TRUE(sender);
  NoSleep sleeper;
  const auto syms = grammar_keysyms();
  // A key name added to the grammar without an expectation here fails at this count, before
  // syms.at would throw for it.
  ASSERT_EQ(syms.size() + kGrammarButtons.size(), hotkey_key_names().size());
  struct Mods {
    const char* prefix;
    unsigned state;
  };
  const Mods all = {"c-a-s-", ControlMask | Mod1Mask | ShiftMask};
  const std::vector<Mods> single = {{"", 0}, {"s-", ShiftMask}, {"c-", ControlMask}, {"a-", Mod1Mask}};
  std::vector<std::pair<std::string, unsigned>> texts;  // text, modifier state
  // Each key is tried bare and with all three modifiers; the single modifiers are tried only on
  // the six sample keys below.
  for (const std::string& name : hotkey_key_names()) {
    texts.emplace_back(name, 0);
    texts.emplace_back(all.prefix + name, all.state);
  }
  for (const char* name : {"Q", "F13", "Num5", "M4", "NumEnter", "-"}) {
    for (const Mods& m : single) texts.emplace_back(m.prefix + std::string(name), m.state);
  }
  // Limits the comparison to the modifiers a hotkey text can name, so that lock or button bits in
  // the state do not matter.
  const unsigned watched = ShiftMask | ControlMask | Mod1Mask;
  for (const auto& [text, state] : texts) {
    // The search starts one character before the end, so a key that is itself a minus is not taken
    // for a separator: "c-a-s--" finds the dash at 5 and leaves "-". For the text "-" alone the
    // start position wraps around and the dash is found at 0, which the length test on the next
    // line catches.
    const std::size_t at = text.find_last_of('-', text.size() - 2);
    const std::string name = at == std::string::npos || text.size() < 3 ? text : text.substr(at + 1);
    press_hotkey(*sender, sleeper, text);
    // The modifiers' own presses come first.
    const std::size_t mods = static_cast<std::size_t>(__builtin_popcount(state));
    // One press for each modifier bit plus the key: "c-a-s-Q" has three bits and gives four
    // events, the last of which is the key itself.
    auto got = win.press_events(mods + 1);
    ASSERT_EQ(got.size(), mods + 1) << text;
    const XEvent& e = got.back();
    if (auto b = kGrammarButtons.find(name); b != kGrammarButtons.end()) {
      ASSERT_EQ(e.type, ButtonPress) << text;
      EXPECT_EQ(e.xbutton.button, b->second) << text;
      EXPECT_EQ(e.xbutton.state & watched, state) << text;
      continue;
    }
    ASSERT_EQ(e.type, KeyPress) << text;
    EXPECT_EQ(e.xkey.state & watched, state) << text;
    int per = 0;
    // Asks the server directly, because Xlib's lookup functions use a copy of the keymap that
    // could predate a spare key being assigned. The array belongs to the caller and is released
    // with XFree.
    KeySym* map = XGetKeyboardMapping(win.d, static_cast<KeyCode>(e.xkey.keycode), 1, &per);
    ASSERT_NE(map, nullptr) << text;
    bool types = false;
    // Any position will do, since a letter's upper-case keysym sits on the shifted level.
    for (int i = 0; i < per; ++i) types = types || map[i] == syms.at(name);
    XFree(map);
    EXPECT_TRUE(types) << text << ": key " << e.xkey.keycode << " does not type keysym 0x" << std::hex << syms.at(name);
  }
  // Nothing is left down.
  char keys[32] = {};
  XQueryKeymap(win.d, keys);
  // The keymap is 32 bytes with one bit for each key code: code 38 is bit 6 of byte 4.
  for (int code = 0; code < 256; ++code) EXPECT_EQ(keys[code / 8] & (1 << (code % 8)), 0) << "key " << code << " down";
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(win.d, win.w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u);
}

// The program's own button presses count as its own for the hotkey poller,
// so a pause key on a side button is not set off by a rule that presses it.
TEST_F(KeysX11, SenderKnowsWhichButtonsItHolds) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  // Taken before the press, so that the whole time the button is down lies after it.
  const TimePoint start = SteadyClock::now();
  const KeyEvent down{0x05, 0, false, false, KeyEvent::Kind::MouseButton};
  sender->send(down);
  EXPECT_TRUE(testing::eventually([&] { return state->is_down(0x05); }, std::chrono::seconds(5)));
  EXPECT_TRUE(sender->held_since(0x05, start));
  EXPECT_FALSE(sender->held_since(0x06, start));
  EXPECT_FALSE(sender->held_since(0x04, start));
  KeyEvent up = down;
  up.key_up = true;
  sender->send(up);
  EXPECT_TRUE(testing::eventually([&] { return !state->is_down(0x05); }, std::chrono::seconds(5)));
  // Asked about a time after the release, so the earlier press no longer counts.
  EXPECT_FALSE(sender->held_since(0x05, SteadyClock::now()));
}

// Through the server's own keymap: each code's first keysym finds a key whose
// keysyms lead back to the same code, and no two codes share a key.
TEST_F(KeysX11, KeymapRoundTripForPageKeys) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::vector<std::uint32_t> sample = {
      '0',  '9',  'A',  'Z',  0x08, 0x09, 0x0D, 0x13, 0x14, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
      0x27, 0x28, 0x2C, 0x2D, 0x2E, 0x5B, 0x5C, 0x5D, 0x60, 0x61, 0x65, 0x69, 0x6A, 0x6B, 0x6D, 0x6E, 0x6F,
      0x70, 0x7B, 0x7C, 0x87, 0x90, 0x91, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
      0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2, 0xAD, 0xAE, 0xAF};
  std::map<KeyCode, std::uint32_t> owner;
  for (std::uint32_t vk : sample) {
    // XKeysymToKeycode gives 0 when no key carries the keysym, which the next two lines tell apart
    // for F13 to F24 and the rest.
    const KeyCode code = XKeysymToKeycode(d, keysyms_for_vk(vk).front());
    if (vk >= 0x7C && vk <= 0x87 && code == 0) continue;  // F13..F24: not every keymap has them
    ASSERT_NE(code, 0) << std::hex << "vk 0x" << vk;
    bool back = false;
    // The wanted keysym need not be on the first level. On a usual keymap the key for 0x65 has
    // XK_KP_Begin there, which leads to 0x0C, and only the next level, XK_KP_5, leads back to
    // 0x65.
    for (int level = 0; level < 4 && !back; ++level) back = vk_for_keysym(XkbKeycodeToKeysym(d, code, 0, level)) == vk;
    EXPECT_TRUE(back) << std::hex << "vk 0x" << vk << " key " << std::dec << int(code);
    // A numpad digit shares its key with a navigation code (Num Lock picks).
    const bool numpad = vk >= 0x60 && vk <= 0x69;
    // emplace leaves an existing owner in place, so the message can name the code that claimed the
    // key first.
    auto [it, fresh] = owner.emplace(code, vk);
    EXPECT_TRUE(fresh || numpad) << std::hex << "vk 0x" << vk << " and 0x" << it->second << " share a key";
  }
  XCloseDisplay(d);
}

// Keys held through another connection read as down at once: the state does
// not lag behind the sender by the time the sender returns.
TEST_F(KeysX11, StateFollowsTheSenderWithoutDelay) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  const std::vector<std::uint32_t> keys = {'Q', 0x20, 0x70, 0x7A, 0x6B, 0xC0, 0xBA, 0x2E, 0x60, 0x91};
  int late = 0;
  for (int round = 0; round < 20; ++round) {
    for (std::uint32_t vk : keys) {
      sender->send({static_cast<std::uint16_t>(vk), 0, false});
      // Read straight after the send, with no polling. A press not yet seen and a release not yet
      // seen both count as late, over 400 reads in all (20 rounds, 10 keys, 2 reads).
      late += state->is_down(vk) ? 0 : 1;
      sender->send({static_cast<std::uint16_t>(vk), 0, true});
      late += state->is_down(vk) ? 1 : 0;
    }
  }
  EXPECT_EQ(late, 0);
}

// A run of reads is answered from one look at the keyboard: a hotkey poll asks
// the server once, not once per key it checks.
TEST_F(KeysX11, ReadsInOneRunShareOneLookAtTheKeyboard) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  state->begin_reads();
  EXPECT_FALSE(state->is_down('A'));
  sender->send({'A', 0, false});
  // Gives the server ample time to register the press, so a false answer below comes from the
  // shared look and not from a slow event.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(state->is_down('A'));  // still the first look
  EXPECT_FALSE(state->is_down('B'));
  state->end_reads();
  EXPECT_TRUE(testing::eventually([&] { return state->is_down('A'); }, std::chrono::seconds(5)));
  state->begin_reads();
  EXPECT_TRUE(state->is_down('A'));  // a new run takes a new look
  state->end_reads();
  sender->send({'A', 0, true});
  EXPECT_TRUE(testing::eventually([&] { return !state->is_down('A'); }, std::chrono::seconds(5)));
}

TEST_F(KeysX11, SenderKnowsWhichKeysItHolds) {
  auto sender = X11KeySender::open();
  ASSERT_TRUE(sender);
  const TimePoint start = SteadyClock::now();
  EXPECT_FALSE(sender->held_since('Q', start));
  sender->send({kVkLeftShift, kScanLeftShift, false});
  sender->send({'Q', 0, false});
  // Left Shift was sent as its sided code, yet a question about the side-less 0x10 must find it
  // too.
  for (std::uint32_t vk : {std::uint32_t{'Q'}, 0xA0u, 0x10u}) EXPECT_TRUE(sender->held_since(vk, start)) << vk;
  for (std::uint32_t vk : {0xA1u, std::uint32_t{'W'}, 0x05u, 0x11u}) EXPECT_FALSE(sender->held_since(vk, start)) << vk;
  sender->send({'Q', 0, true});
  sender->send({kVkLeftShift, kScanLeftShift, true});
  // Still counts for a question about the time it was down, not after.
  EXPECT_TRUE(sender->held_since('Q', start));
  // Taken after both releases, so nothing was held at or after this moment.
  const TimePoint after = SteadyClock::now();
  EXPECT_FALSE(sender->held_since('Q', after));
  EXPECT_FALSE(sender->held_since(0x10, after));
}

TEST_F(KeysX11, KeyboardStateSeesHeldKeysAndButtons) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  // The sender's events travel on another connection; the server may answer
  // this connection's keymap query before it has handled them.
  auto settles = [&](std::uint32_t vk, bool down) {
    // Allows about 2 s (200 times 10 ms); the read after the loop decides the result.
    for (int i = 0; i < 200 && state->is_down(vk) != down; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state->is_down(vk) == down;
  };
  EXPECT_FALSE(state->is_down('A'));
  sender->send({'A', 0, false});
  sender->send({kVkLeftShift, kScanLeftShift, false});
  // Shift was sent after A on the same connection, so once Shift reads as down, A has been handled
  // too and needs no wait of its own. The releases below rely on the same order.
  EXPECT_TRUE(settles(kVkLeftShift, true));
  EXPECT_TRUE(state->is_down('A'));
  EXPECT_TRUE(state->is_down(0x10));  // either Shift
  EXPECT_TRUE(state->is_down(0xA0));
  EXPECT_FALSE(state->is_down(0xA1));
  sender->send({'A', 0, true});
  sender->send({kVkLeftShift, kScanLeftShift, true});
  EXPECT_TRUE(settles(kVkLeftShift, false));
  EXPECT_FALSE(state->is_down('A'));
  EXPECT_FALSE(state->is_down(0x10));

  Display* d = XOpenDisplay(nullptr);
  EXPECT_FALSE(state->is_down(0x05));
  XTestFakeButtonEvent(d, 8, True, CurrentTime);
  // The round trip ends only after the server has handled the button event, so the state can be
  // asked directly.
  XSync(d, False);
  EXPECT_TRUE(state->is_down(0x05));
  EXPECT_FALSE(state->is_down(0x06));
  XTestFakeButtonEvent(d, 8, False, CurrentTime);
  XSync(d, False);
  EXPECT_FALSE(state->is_down(0x05));
  XCloseDisplay(d);
}

// A press or release on any device ends a wait; nothing does not, and a stop
// request ends it early.
TEST_F(KeysX11, WaitForInputEndsOnPressesAndReleases) {
  using std::chrono::milliseconds;
  using Wait = KeyboardState::Wait;
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(state);
  Display* d = XOpenDisplay(nullptr);
  const KeyCode a = XKeysymToKeycode(d, XK_a);
  const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
      {"key down", [&] { XTestFakeKeyEvent(d, a, True, CurrentTime); }},
      {"key up", [&] { XTestFakeKeyEvent(d, a, False, CurrentTime); }},
      {"button down", [&] { XTestFakeButtonEvent(d, 8, True, CurrentTime); }},
      {"button up", [&] { XTestFakeButtonEvent(d, 8, False, CurrentTime); }},
  };
  // A default token has no stop source behind it, so these waits can end only by input or timeout.
  const std::stop_token none;
  for (const auto& [name, act] : inputs) {
    // The previous input's events may come in more than one read.
    while (state->wait_for_input(milliseconds(50), none) == Wait::Input) {
    }
    // The delay lets the main thread get into its wait before the input comes. The jthread joins
    // at the end of each round, so act and d are not used after that by an earlier helper.
    std::jthread later([&] {
      std::this_thread::sleep_for(milliseconds(100));
      act();
      XSync(d, False);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(state->wait_for_input(std::chrono::seconds(10), none), Wait::Input) << name;
    // Well under the 10 s timeout, so a pass means the input itself woke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
  }
  // Clears what is left of the button release, which would otherwise end the wait below as input.
  while (state->wait_for_input(milliseconds(50), none) == Wait::Input) {
  }
  XTestFakeMotionEvent(d, 0, 10, 10, CurrentTime);  // the pointer moving is no press
  XSync(d, False);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(state->wait_for_input(milliseconds(300), none), Wait::Timeout);
  // The margin of 50 ms below the timeout allows for rounding, while a wait cut short by the
  // motion would still fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
  XCloseDisplay(d);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.request_stop();
  });
  const auto stop_start = std::chrono::steady_clock::now();
  EXPECT_EQ(state->wait_for_input(std::chrono::seconds(10), stop.get_token()), Wait::Timeout);
  // A stop reports Timeout just as an expired wait does, so only the elapsed time shows that the
  // request ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, std::chrono::seconds(5));
}

// Counts the hotkey thread's looks at the keyboard.
struct CountingKeyboard final : KeyboardState {
  explicit CountingKeyboard(KeyboardState& k) : inner(k) {}
  bool is_down(std::uint32_t vk) override { return inner.is_down(vk); }
  void begin_reads() override {
    ++looks;
    inner.begin_reads();
  }
  void end_reads() override { inner.end_reads(); }
  Wait wait_for_input(std::chrono::milliseconds timeout, const std::stop_token& stop) override {
    return inner.wait_for_input(timeout, stop);
  }
  KeyboardState& inner;
  std::atomic<int> looks{0};
};

// The hotkey thread sleeps while no key moves and acts on a press at once.
TEST_F(KeysX11, HotkeyThreadSleepsUntilAKeyIsPressed) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  CountingKeyboard keyboard(*state);
  AppState st;
  const RealClock clock;
  // Declared after everything the thread uses, so at the end of the test it is destroyed first:
  // the jthread requests a stop and joins while the state, keyboard and sender still exist.
  std::jthread thread([&](std::stop_token stop) {
    RealSleeper sleeper(stop);
    HotkeyPoller poller(HotkeyShared::from(st), keyboard, *sender, sleeper, clock);
    poller.run(stop);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_LE(keyboard.looks.load(), 1);  // at 50 ms a poll, a dozen
  const int before = keyboard.looks.load();
  Display* d = XOpenDisplay(nullptr);
  const KeyCode start_stop = XKeysymToKeycode(d, XK_KP_Add);
  XTestFakeKeyEvent(d, start_stop, True, CurrentTime);
  XSync(d, False);
  // With a default AppState a press of this key turns input on, which serves as the sign that the
  // poller woke and acted.
  EXPECT_TRUE(testing::eventually([&] { return st.input_enabled->load(); }, std::chrono::seconds(5)));
  XTestFakeKeyEvent(d, start_stop, False, CurrentTime);
  XSync(d, False);
  // The press and the release are two inputs; the bound leaves room for one look more, but not for
  // steady polling.
  EXPECT_LE(keyboard.looks.load() - before, 3);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace quillon
