/*
 * Checks buff icon matching from the score up to the command that tracks a buff. Frames are
 * painted or filled with random bytes and templates are cut out of them, so the expected score is
 * known or can be worked out by the slow naive_buff_score. Other tests write small icon files to a
 * temporary folder for the loader, run buff_step on a CaptureState whose frame counter they set by
 * hand, and read the snapshot bitmap byte by byte. Each random test seeds its own generator, so
 * its pixels do not depend on which tests ran before.
 */
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <random>

#include "capture/buff_match.h"
#include "capture/capture_commands.h"
#include "capture/probes.h"
#include "common/files.h"
#include "painter.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "support/naive_ncc.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::blank_frame;
using testing::naive_buff_score;
using testing::Rgb;
using testing::TempDir;

// The frame's pixels at (x, y, w, h) as a template.
BuffTemplate cut_template(const CapturedFrame& f, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                          std::string id = "1") {
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      // Four bytes per pixel, rows without padding: in a 200 wide frame the pixel at (52, 4)
      // starts at byte (4 * 200 + 52) * 4 = 3408. Nothing is clipped here, so the box must lie
      // inside the frame.
      const std::uint8_t* p = f.pixels.data() + (std::size_t{y + r} * f.width + x + c) * 4;
      // The frame stores blue, green, red and a fourth byte; the template takes red first and no
      // fourth byte.
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return make_buff_template(std::move(id), rgb.data(), w, h);
}

// Raising lowest makes the whole frame bright. The fourth byte of each pixel is random too,
// although cut_template leaves it out.
CapturedFrame random_frame(std::uint32_t w, std::uint32_t h, std::mt19937& rng, int lowest = 0) {
  CapturedFrame f = blank_frame(w, h);
  std::uniform_int_distribution<int> byte(lowest, 255);
  for (auto& b : f.pixels) b = static_cast<std::uint8_t>(byte(rng));
  return f;
}

// A dark bar with a few smooth, coloured icons and some noise, like a real buff bar.
CapturedFrame game_like_bar(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  CapturedFrame f = blank_frame(w, h, Rgb{18, 16, 22});
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::uint32_t icon = 0; icon < 4; ++icon) {
    // Icons start at x = 8, 52, 96 and 140 and are 36 wide, which leaves 8 dark columns between
    // neighbours. Tests that cut out an icon rely on these places.
    const std::uint32_t x0 = 8 + icon * 44;
    for (std::uint32_t y = 4; y < 40 && y < h; ++y)
      for (std::uint32_t x = x0; x < x0 + 36 && x < w; ++x) {
        // The remainder is taken before the offset is added, so red stays within 40 to 239, green
        // within 30 to 209 and blue within 60 to 209, and the casts to a byte cannot wrap.
        const int r = 40 + static_cast<int>((x - x0) * 5 + icon * 30) % 200, g = 30 + static_cast<int>(y * 4 + icon * 50) % 180;
        const int b = 60 + static_cast<int>((x + y) * 3) % 150;
        testing::put(f, x, y, Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
      }
  }
  for (auto& b : f.pixels) b = static_cast<std::uint8_t>(std::clamp(b + noise(rng), 0, 255));
  return f;
}

// buff_score reads what prepare_buff_bar left in the scratch, so both must get the same frame and
// bar. A new scratch each time keeps one call from leaning on the results of another.
double fast_score(const CapturedFrame& f, const Region& bar, const BuffTemplate& t) {
  BuffScratch s;
  prepare_buff_bar(f, bar, s);
  return buff_score(f, bar, t, s);
}

TEST(BuffScore, IdenticalIconScoresOne) {
  std::mt19937 rng(1);
  CapturedFrame f = game_like_bar(200, 48, rng);
  const Region bar{0, 0, 200, 48};
  // The box of the second icon, 8 + 44 = 52. One placement in the bar covers exactly these pixels,
  // and a patch correlates with itself at 1 apart from rounding.
  BuffTemplate t = cut_template(f, 52, 4, 36, 36);
  EXPECT_NEAR(fast_score(f, bar, t), 1.0, 1e-12);
}

TEST(BuffScore, FlatRegionAndOversizedTemplatesScoreZero) {
  std::mt19937 rng(2);
  CapturedFrame icon_src = random_frame(40, 40, rng);
  BuffTemplate t = cut_template(icon_src, 0, 0, 20, 20);
  // Grey: the deviation is taken over all three channels, so only grey is flat.
  CapturedFrame flat = blank_frame(100, 40, Rgb{90, 90, 90});
  // With no deviation in any window the correlation would be 0 / 0. The exact comparison also
  // fails on NaN, so it pins the result to a plain zero.
  EXPECT_EQ(fast_score(flat, Region{0, 0, 100, 40}, t), 0.0);

  CapturedFrame f = random_frame(100, 100, rng);
  EXPECT_EQ(fast_score(f, Region{0, 0, 19, 40}, t), 0.0);  // narrower than the icon
  EXPECT_EQ(fast_score(f, Region{0, 0, 40, 19}, t), 0.0);  // lower than the icon
  EXPECT_NEAR(fast_score(f, Region{0, 0, 20, 20}, cut_template(f, 0, 0, 20, 20)), 1.0, 1e-12);  // one placement

  // A flat icon correlates with nothing.
  BuffTemplate flat_icon = cut_template(flat, 0, 0, 10, 10);
  EXPECT_EQ(fast_score(f, Region{0, 0, 100, 100}, flat_icon), 0.0);
}

TEST(BuffScore, AgreesWithTheFormula) {
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    bool game_like;
    std::uint32_t frame_w, frame_h;
    Region bar;
    std::uint32_t tw, th;
    // The last case uses 245: 300 * 400 * 3 = 360,000 bytes with products of at least 245 * 245 =
    // 60,025 add up to more than 21 billion, while 32 bits hold about 4.29 billion.
    int lowest = 0;  // of the random bytes
  };
  // In the edge case the bar ends at x = 230 and y = 60 on a 200 by 48 frame, so only 50 by 28
  // pixels of it exist.
  const std::vector<Case> cases = {
      {"random bar", false, 120, 40, {5, 3, 110, 30}, 12, 12},
      {"game-like bar, icon size", true, 200, 48, {0, 0, 200, 48}, 36, 36},
      {"non-square icon", true, 200, 48, {10, 2, 150, 44}, 20, 31},
      {"bar past the right and bottom edges", true, 200, 48, {150, 20, 80, 40}, 16, 16},
      // Icon rows of 15, 21, 33 and 90 bytes: shorter than one vector step, and
      // tails of several lengths.
      {"rows shorter than a step", false, 60, 30, {0, 0, 60, 30}, 5, 9},
      {"tail of 5 bytes", false, 60, 30, {0, 0, 60, 30}, 7, 9},
      {"tail of 1 byte", false, 60, 30, {0, 0, 60, 30}, 11, 9},
      {"tail of 10 bytes", true, 120, 48, {0, 0, 120, 48}, 30, 30},
      // Bright and big enough that 32-bit sums of the products would overflow.
      {"bright icon larger than one accumulator run", false, 308, 404, {0, 0, 308, 404}, 300, 400, 245},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedFrame f =
        c.game_like ? game_like_bar(c.frame_w, c.frame_h, rng) : random_frame(c.frame_w, c.frame_h, rng, c.lowest);
    // Cut at the same place in each case, which is not always inside the bar: the edge case starts
    // at x = 150. That is why the naive score is the expected value and not 1.
    std::vector<BuffTemplate> templates = {cut_template(f, 8, 4, c.tw, c.th)};
    CapturedFrame other = random_frame(c.tw, c.th, rng);
    // An unrelated icon, so that weak matches are compared with the formula as well as strong
    // ones.
    templates.push_back(cut_template(other, 0, 0, c.tw, c.th));
    for (const BuffTemplate& t : templates) {
      const double naive = naive_buff_score(f, c.bar, t);
      EXPECT_NEAR(fast_score(f, c.bar, t), naive, 1e-9);
    }
  }
}

class BuffFiles : public ::testing::Test {
 protected:
  // Only the path is set; the folder itself appears with the first write_icon, which the
  // missing-folder test depends on.
  BuffFiles() { state.icon_folder = tmp.str() + "/heroes"; }

  void write_icon(const std::string& rel, Rgb colour, std::uint32_t w = 4, std::uint32_t h = 3) {
    const std::string path = state.icon_folder + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<std::uint8_t> px;
    // Green rises by one per pixel so that the icon is not flat. Red stays constant, and the tests
    // use it to tell which file a template came from.
    for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {colour.r, static_cast<std::uint8_t>(colour.g + i), colour.b});
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
    ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(w), static_cast<int>(h), 3, px.data(), static_cast<int>(w * 3)), 0);
  }
  // Returns what the loader wrote to stderr, while the templates stay in state from one call to
  // the next.
  std::string load(const std::vector<std::string>& ids) {
    ::testing::internal::CaptureStderr();
    load_buff_templates(state, ids);
    return ::testing::internal::GetCapturedStderr();
  }

  TempDir tmp;
  CaptureState state;
};

TEST_F(BuffFiles, FileNamesMatchTheIdBeforeAnUnderscoreOrADot) {
  write_icon("Aeona/12340.png", Rgb{1, 1, 1});
  write_icon("Aeona/1234_shield.png", Rgb{10, 0, 0}, 5, 2);
  write_icon("Tariq/77.png", Rgb{20, 0, 0}, 3, 3);
  write_icon("Tariq/12340.png", Rgb{30, 0, 0});
  // 1234 must not pick up 12340.png, and 123 must match neither 12340 nor 1234_shield. The
  // repeated 1234 must not add a second template.
  const std::string log = load({"1234", "77", "1234", "123"});
  ASSERT_EQ(state.templates.size(), 2u);
  EXPECT_EQ(state.templates[0].id_text, "1234");
  EXPECT_EQ(state.templates[0].width, 5u);
  // Red 10 comes from 1234_shield.png; 12340.png in the same folder has red 1. Samples are scaled
  // to 0..1 with red first.
  EXPECT_EQ(state.templates[0].samples[0], 10 / 255.0);
  EXPECT_EQ(state.templates[1].id_text, "77");
  EXPECT_NE(log.find("[BUFF] template loaded: aid=1234 w=5 h=2 from " + state.icon_folder + "/Aeona/1234_shield.png"),
            std::string::npos);
  EXPECT_NE(log.find("[BUFF] template NOT FOUND for aid=123 in " + state.icon_folder), std::string::npos);

  // Loaded once: no second load line, the missing id is looked for again.
  const std::string again = load({"1234", "123"});
  EXPECT_EQ(again.find("template loaded"), std::string::npos);
  EXPECT_NE(again.find("NOT FOUND for aid=123"), std::string::npos);
}

TEST_F(BuffFiles, FirstHeroFolderWinsAndUndecodableFilesAreSkipped) {
  write_icon("Beta/5_a.png", Rgb{50, 0, 0});
  write_icon("Gamma/5.png", Rgb{60, 0, 0});
  // Alpha comes first by name, but its file does not decode, so the search has to go on to Beta.
  // Red 50 below means Beta was taken, red 60 would mean Gamma.
  tmp.write("heroes/Alpha/5_broken.png", "not a picture");
  load({"5"});
  ASSERT_EQ(state.templates.size(), 1u);
  EXPECT_EQ(state.templates[0].samples[0], 50 / 255.0);
}

TEST_F(BuffFiles, MissingFolderDisablesLoadingUntilItExists) {
  std::string log = load({"9"});
  // Comparing the whole log shows that the missing folder is reported once, with no further line
  // for the id.
  EXPECT_EQ(log, "[BUFF] disk game-data not available, buff scanning disabled\n");
  EXPECT_TRUE(state.templates.empty());
  write_icon("Rime/9_frost.png", Rgb{0, 0, 200});
  // Loads without resetting state, so the earlier failure must not have been remembered.
  load({"9"});
  EXPECT_EQ(state.templates.size(), 1u);
}

TEST(BuffStep, PublishesStatesAndLogs) {
  std::mt19937 rng(4);
  CapturedFrame f = game_like_bar(200, 48, rng);
  CaptureState state;
  // The templates are put in by hand below. The loader still runs within buff_step and finds no
  // folder, which is where the extra log line in the second step comes from.
  state.icon_folder = "/nonexistent-quillon-icons";
  state.templates.push_back(cut_template(f, 96, 4, 36, 36, "+42"));
  CapturedFrame other = random_frame(36, 36, rng);
  state.templates.push_back(cut_template(other, 0, 0, 36, 36, "frost"));
  PixelConfig config;
  config.buff_bar = Region{0, 0, 200, 48};
  // Only one of the two templates is tracked, yet both are expected in the log and in gs.buffs:
  // the step scores the loaded templates, not just the listed ids.
  config.buff_tracked = {"+42"};

  GameState gs;
  // A multiple of 120, the frames on which the score of each template is logged, matched or not.
  state.frame_count = 120;
  ::testing::internal::CaptureStderr();
  buff_step(state, f, gs, config);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[BUFF] aid=+42 NCC=1.000 active=true"), std::string::npos);
  EXPECT_NE(log.find("[BUFF] detected +42 (NCC=1.000)"), std::string::npos);
  EXPECT_NE(log.find("[BUFF] aid=frost NCC="), std::string::npos);
  EXPECT_EQ(log.find("debug snapshot"), std::string::npos);  // only when asked for
  // Checked with count first, because the subscripts below would insert a missing entry. The id
  // "+42" is filed under the number 42.
  ASSERT_EQ(gs.buffs.count(42), 1u);
  EXPECT_EQ(gs.buffs[42].id_text, "+42");
  EXPECT_EQ(gs.buffs[42].stacks, 1u);
  EXPECT_TRUE(gs.buffs[42].active);
  ASSERT_EQ(gs.buffs.count(0), 1u);  // non-numeric id
  EXPECT_FALSE(gs.buffs[0].active);
  EXPECT_EQ(gs.buffs[0].stacks, 0u);

  // Off the 120 rhythm only detections are logged; with nothing tracked nothing runs.
  state.frame_count = 150;
  ::testing::internal::CaptureStderr();
  buff_step(state, f, gs, config);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[BUFF] disk game-data not available, buff scanning disabled\n[BUFF] detected +42 (NCC=1.000)\n");
  config.buff_tracked.clear();
  // Emptied so that entries published by the earlier steps cannot hide or fake a result of this
  // one.
  gs.buffs.clear();
  buff_step(state, f, gs, config);
  EXPECT_TRUE(gs.buffs.empty());
}

TEST(BuffSnapshot, BitmapLayout) {
  CapturedFrame f = blank_frame(4, 3);
  testing::put(f, 2, 1, Rgb{1, 2, 3});
  testing::put(f, 3, 2, Rgb{7, 8, 9});
  const std::string bmp = buff_bar_bitmap(f, Region{2, 1, 3, 2});  // column 4 is outside the frame
  // Three by two pixels of 4 bytes are 24, plus 54 bytes of headers: 78, the file size expected at
  // offset 2. Rows of 4-byte pixels need no padding.
  ASSERT_EQ(bmp.size(), 3u * 2 * 4 + 54);
  auto u32 = [&](std::size_t at) {
    // Each char goes through uint8_t first, since a signed char of 0x80 or more would otherwise
    // spread its sign over the higher bytes.
    return std::uint32_t(std::uint8_t(bmp[at])) | std::uint32_t(std::uint8_t(bmp[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bmp[at + 2])) << 16 | std::uint32_t(std::uint8_t(bmp[at + 3])) << 24;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 78u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 3u);
  // In a BMP file a positive height means that rows are stored from the bottom up, which the pixel
  // checks below follow.
  EXPECT_EQ(u32(22), 2u);
  // Two 16-bit fields read as one: one plane in the low half, 32 bits per pixel in the high half.
  EXPECT_EQ(u32(26), 1u | (32u << 16));
  EXPECT_EQ(bmp.substr(30, 24), std::string(24, '\0'));
  // Bottom row (frame row 2) first.
  EXPECT_EQ(bmp.substr(54 + 4, 4), std::string("\x09\x08\x07\xff", 4));
  // Third pixel of the bottom row, column 4, which the frame does not have: it is written as
  // opaque black. The explicit length keeps the zero bytes in the string.
  EXPECT_EQ(bmp.substr(54 + 8, 4), std::string("\0\0\0\xff", 4));
  // Pixel 3 begins the upper row, so this is frame pixel (2, 1), its colour 1, 2, 3 stored blue
  // first.
  EXPECT_EQ(bmp.substr(54 + 12, 4), std::string("\x03\x02\x01\xff", 4));
}

TEST(BuffSnapshot, WrittenEvery120thFrameWhenEnabled) {
  TempDir tmp;
  CaptureState state;
  state.icon_folder = tmp.str();
  state.debug_buff_snapshot = true;
  state.snapshot_path = tmp.file("debug_buff_bar.bmp");
  PixelConfig config;
  config.buff_bar = Region{0, 0, 8, 4};
  // No icon for this id is on disk, so the snapshot is expected even with no template to score.
  config.buff_tracked = {"1"};
  GameState gs;
  CapturedFrame f = blank_frame(20, 20);
  // 90 is not a multiple of 120 and must leave no file; 240 is one and must write it.
  state.frame_count = 90;
  ::testing::internal::CaptureStderr();
  buff_step(state, f, gs, config);
  EXPECT_FALSE(std::filesystem::exists(state.snapshot_path));
  state.frame_count = 240;
  buff_step(state, f, gs, config);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::exists(state.snapshot_path));
  EXPECT_NE(log.find("[BUFF] saved debug snapshot to " + state.snapshot_path + " (8x4)"), std::string::npos);
}

TEST(AddTrackedBuff, AppendsOnceAndSavesEveryTime) {
  TempDir tmp;
  AppState state;
  state.data_dir = tmp.str();
  Dispatcher d;
  register_capture_commands(d);
  ::testing::internal::CaptureStderr();
  CommandResult r = d.invoke("add_tracked_buff", Json{{"abilityId", "100"}}, state);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"buff_tracked", {"100"}}}));
  // With the file gone, its return after the next call proves that adding an id already in the
  // list still saves.
  std::filesystem::remove(calibration_path(tmp.str()));
  r = d.invoke("add_tracked_buff", Json{{"abilityId", "100"}}, state);
  EXPECT_EQ(r.value, (Json{{"buff_tracked", {"100"}}}));
  EXPECT_TRUE(std::filesystem::exists(calibration_path(tmp.str())));
  r = d.invoke("add_tracked_buff", Json{{"abilityId", "7"}}, state);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.value, (Json{{"buff_tracked", {"100", "7"}}}));
  // Read back from disk, so the order and the single "100" are checked in the file and not just in
  // the reply.
  auto saved = parse_calibration(*read_file(calibration_path(tmp.str())));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->buff_tracked, (std::vector<std::string>{"100", "7"}));
}

}  // namespace
}  // namespace quillon
