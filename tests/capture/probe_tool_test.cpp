/*
 * Runs the probe command line in-process on small painted pictures and checks its exit status, its
 * JSON output and its error text. The fixture writes a calibration file and two PNGs to a
 * temporary directory, run() passes their paths to run_probe with two string streams, and lines()
 * parses what was printed, one JSON value a line.
 */
#include "capture/probe_tool.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <sstream>

#include "painter.h"
#include "state/calibration.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

class ProbeTool : public ::testing::Test {
 protected:
  // The resource and cast bars are cleared so that default regions are not read from these small
  // pictures. Only slot 5 and the HP bar are calibrated.
  ProbeTool() {
    PixelConfig c;
    c.slot_centers = {};
    c.slot_centers[5] = {40, 40};
    c.hp_bar = Region{0, 90, 100, 4};
    c.resource_bar = c.cast_bar = Region{};
    tmp.write("calibration.json", serialize_calibration(c));
    save_png("lit.png", true);
    save_png("dark.png", false);
  }
  void save_png(const std::string& name, bool lit) {
    CapturedFrame f = testing::blank_frame(120, 100, testing::Rgb{90, 90, 90});
    if (lit) testing::paint_slot(f, 40, 40, 80, 80);
    // Blue fills columns 0 to 50 of the 100 wide bar. The fill follows the last blue column, so 51
    // painted columns read as 50 percent.
    testing::fill_rect(f, 0, 90, 51, 4, testing::Rgb{0, 0, 250});
    std::vector<std::uint8_t> rgb;
    // Frames store blue first with a fourth byte, while the PNG writer takes three bytes in red,
    // green, blue order, hence a row of 120 * 3 = 360 bytes.
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) rgb.insert(rgb.end(), {f.pixels[i + 2], f.pixels[i + 1], f.pixels[i]});
    ASSERT_NE(stbi_write_png(tmp.file(name).c_str(), 120, 100, 3, rgb.data(), 360), 0);
  }
  int run(std::vector<std::string> args) {
    // A test may call this more than once, so both streams are emptied to keep one run's output
    // out of the next.
    out.str("");
    err.str("");
    ::testing::internal::CaptureStderr();
    int code = run_probe(args, tmp.file("icons"), out, err);
    ::testing::internal::GetCapturedStderr();
    return code;
  }
  std::vector<Json> lines() {
    std::vector<Json> v;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) v.push_back(Json::parse(line));
    return v;
  }
  TempDir tmp;
  std::ostringstream out, err;
};

TEST_F(ProbeTool, PrintsSettledReadingsPerPictureInOrder) {
  ASSERT_EQ(run({"--calibration", tmp.file("calibration.json"), tmp.file("lit.png"), tmp.file("dark.png")}), 0)
      << err.str();
  auto v = lines();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["image"], tmp.file("lit.png"));
  EXPECT_EQ(v[0]["slots"][5]["ready"], true);
  EXPECT_EQ(v[0]["slots"][5]["on_cooldown"], false);
  EXPECT_EQ(v[0]["slots"].size(), 16u);
  EXPECT_EQ(v[0]["player_health_pct"], 50);
  // The dark picture comes after the lit one, so this also shows that a ready slot does not carry
  // over.
  EXPECT_EQ(v[1]["slots"][5]["ready"], false);
  for (const char* key : {"party", "casting", "focus", "focus_max", "target_health_pct", "buffs"}) {
    EXPECT_TRUE(v[0].contains(key)) << key;
  }

  // One frame a picture is not enough to settle the debounce.
  ASSERT_EQ(run({"--frames", "1", "--calibration", tmp.file("calibration.json"), tmp.file("lit.png")}), 0);
  EXPECT_EQ(lines()[0]["slots"][5]["ready"], false);
}

TEST_F(ProbeTool, UnusableInputsExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  tmp.write("notes.txt", "not a picture");
  const std::vector<Case> cases = {
      {{"--calibration", tmp.file("calibration.json"), tmp.file("missing.png")}, "cannot read picture"},
      {{"--calibration", tmp.file("calibration.json"), tmp.file("lit.png"), tmp.file("notes.txt")},
       "cannot read picture"},
      {{"--calibration", tmp.file("nothing.json"), tmp.file("lit.png")}, "cannot read calibration file"},
      {{"--calibration", tmp.file("notes.txt"), tmp.file("lit.png")}, "is not a calibration file"},
      {{"--calibration", tmp.file("calibration.json"), "--frames", "0", tmp.file("lit.png")}, "--frames"},
      {{"--calibration", tmp.file("calibration.json")}, "usage"},
      {{"--bogus", tmp.file("lit.png")}, "unknown or incomplete option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.args), 2);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    // This also holds where lit.png comes before notes.txt: a good picture prints nothing if a
    // later one cannot be read.
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace quillon
