/*
 * Tests how pictures are marked and cropped, and how the screenshot command captures a window and
 * saves it as JPEG. The annotation tests run annotate_picture on plain grey images and read single
 * pixels back through at(). The fixture calls the command by name through the dispatcher, against
 * a fake desktop and a temporary folder. A test sets titles and rectangles on the fake first and
 * then calls shot(), which returns the result and leaves the standard error text in log.
 */
#include "capture/screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "capture/capture_commands.h"
#include "fake_screen.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::FakeDesktop;
using testing::FakeScreenAccess;
using testing::TempDir;

RgbImage grey(std::uint32_t w, std::uint32_t h, std::uint8_t v = 100) {
  RgbImage p;
  p.width = w;
  p.height = h;
  p.pixels.assign(std::size_t{w} * h * 3, v);
  return p;
}

// Three bytes a pixel, row by row, with no bounds check: the caller must keep x and y inside the
// picture. In a picture 100 wide, (35, 35) starts at byte 10605.
std::array<std::uint8_t, 3> at(const RgbImage& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = &p.pixels[(std::size_t{y} * p.width + x) * 3];
  return {q[0], q[1], q[2]};
}

TEST(Annotate, SlotMarkersLightenAndTintTheCornerSpot) {
  RgbImage p = grey(100, 100);
  PictureRequest r;
  // The thirteen centres not set below stay at {0, 0} and are passed over for their zero
  // coordinates.
  r.slot_markers = std::array<SlotCenter, 16>{};
  (*r.slot_markers)[0] = {50, 50};
  (*r.slot_markers)[1] = {0, 30};  // zero coordinate: skipped
  (*r.slot_markers)[2] = {95, 5};  // 5 from the edge: drawn in part
  annotate_picture(p, r);
  using Px = std::array<std::uint8_t, 3>;
  // The square reaches 15 pixels to each side of the centre, so 35 and 65 are both inside and 34
  // is not.
  EXPECT_EQ(at(p, 35, 35), (Px{125, 125, 125}));
  EXPECT_EQ(at(p, 34, 50), (Px{100, 100, 100}));
  EXPECT_EQ(at(p, 65, 65), (Px{125, 125, 125}));
  EXPECT_EQ(at(p, 72, 28), (Px{81, 119, 116}));  // 100*0.7 + 11.4, + 49.8, + 46.2 (outside the square)
  EXPECT_EQ(at(p, 0, 30), (Px{100, 100, 100}));
  // The square around (95, 5) would span 80 to 110 across and -10 to 20 down. The part inside the
  // picture is drawn, which makes x = 79 the first untouched column on its left.
  EXPECT_EQ(at(p, 99, 0), (Px{125, 125, 125}));
  EXPECT_EQ(at(p, 79, 0), (Px{100, 100, 100}));
}

TEST(Annotate, ZoneStripsAndCrop) {
  using Px = std::array<std::uint8_t, 3>;
  struct Case {
    const char* name;
    Region zone;
    bool tinted;
  };
  // A zone must end before the picture's edge: 10 + 20 = 30 is below 100 and gets tinted, while 80
  // + 20 = 100 does not. The crop further down is less strict and may end exactly on the edge.
  for (const Case& c : std::vector<Case>{{"inside", {10, 10, 20, 5}, true},
                                         {"touching the right edge", {80, 10, 20, 5}, false},
                                         {"zero height", {10, 10, 20, 0}, false}}) {
    SCOPED_TRACE(c.name);
    RgbImage p = grey(100, 50);
    PictureRequest r;
    r.zone = c.zone;
    annotate_picture(p, r);
    EXPECT_EQ(at(p, c.zone.x, c.zone.y), c.tinted ? (Px{146, 130, 85}) : (Px{100, 100, 100}));
  }
  RgbImage p = grey(100, 50, 200);
  PictureRequest r;
  r.strips = {Region{0, 0, 10, 2}, Region{0, 48, 10, 2}};
  r.crop = Region{80, 10, 20, 5};  // touches the right edge: applied
  annotate_picture(p, r);
  EXPECT_EQ(p.width, 20u);
  EXPECT_EQ(p.height, 5u);

  // The crop above cut the strips away, so their colours are checked on a second picture without
  // one.
  RgbImage q = grey(100, 50, 200);
  PictureRequest s;
  s.strips = {Region{0, 0, 10, 2}, Region{0, 48, 10, 2}};
  annotate_picture(q, s);
  EXPECT_EQ(at(q, 0, 0), (Px{127, 184, 179}));  // 200*0.55 + 17.1, + 74.7, + 69.3
  EXPECT_EQ(at(q, 0, 48), (Px{200, 200, 200}));  // reaches the bottom edge
}

TEST(Annotate, CropLimitedTo800By400FromTheTopLeft) {
  RgbImage p = grey(1000, 600);
  // Marks the first byte of pixel (10, 5), the crop's top left corner, so that it must turn up at
  // (0, 0) afterwards.
  p.pixels[(std::size_t{5} * 1000 + 10) * 3] = 7;
  PictureRequest r;
  r.crop = Region{10, 5, 900, 500};
  annotate_picture(p, r);
  EXPECT_EQ(p.width, 800u);
  EXPECT_EQ(p.height, 400u);
  EXPECT_EQ(at(p, 0, 0)[0], 7);
  RgbImage q = grey(100, 100);
  // 10 + 100 = 110 passes the width of 100, and the whole crop is dropped rather than shortened.
  r.crop = Region{10, 5, 100, 10};  // not inside: ignored
  annotate_picture(q, r);
  EXPECT_EQ(q.width, 100u);
}

// access refers to d, and state points to access, so the members must be declared in this order
// and live as long as the test. The fake picture is 1200 by 800 with four bytes a pixel.
class Screenshot : public ::testing::Test {
 protected:
  Screenshot() {
    d.picture_width = 1200;
    d.picture_height = 800;
    d.picture.assign(1200 * 800 * 4, 90);
    state.screen = &access;
    state.temp_dir = tmp.str();
    register_capture_commands(dispatcher);
  }
  CommandResult shot() {
    ::testing::internal::CaptureStderr();
    CommandResult r = dispatcher.invoke("capture_screenshot", Json::object(), state);
    log = ::testing::internal::GetCapturedStderr();
    return r;
  }
  FakeDesktop d;
  FakeScreenAccess access{d};
  TempDir tmp;
  AppState state;
  Dispatcher dispatcher;
  std::string log;
};

TEST_F(Screenshot, SavesTheWindowAsJpeg) {
  d.titles["Fellowship"] = 1;
  // Left, top, right, bottom: 1100 - 100 and 650 - 50 give the 1000x600 expected below.
  d.rects[1] = {100, 50, 1100, 650};
  CommandResult r = shot();
  ASSERT_TRUE(r.ok) << r.error;
  const std::string path = tmp.str() + "/orvex_calibrate_screenshot.jpg";
  EXPECT_EQ(r.value, path);
  EXPECT_EQ(log, "[calibrate] Screenshot saved: " + path + " (1000x600)\n");
  auto img = decode_image_rgb(path);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 1000u);
  EXPECT_EQ(img->height, 600u);
}

TEST_F(Screenshot, ALinkPlantedWhileCapturingIsReplacedNotFollowed) {
  d.titles["Fellowship"] = 1;
  d.rects[1] = {100, 50, 300, 150};
  tmp.write("victim", "precious");
  const std::string path = tmp.file("orvex_calibrate_screenshot.jpg");
  // Another user slips a link in between the old picture's removal and the write.
  d.during_grab = [&] { std::filesystem::create_symlink(tmp.file("victim"), path); };
  CommandResult r = shot();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(tmp.read("victim") == "precious") << "the link was followed";
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  ASSERT_TRUE(decode_image_rgb(path).has_value());
  EXPECT_EQ(decode_image_rgb(path)->width, 200u);
  // Nothing but the picture and the victim are left in the folder.
  int entries = 0;
  // Anything that is not a regular file adds 100, so a total of 2 means exactly two regular files.
  for (const auto& e : std::filesystem::directory_iterator(tmp.str())) entries += e.is_regular_file() ? 1 : 100;
  EXPECT_EQ(entries, 2);
}

TEST_F(Screenshot, Errors) {
  tmp.write("orvex_calibrate_screenshot.jpg", "old");
  EXPECT_EQ(shot().error, "Game window not found");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("orvex_calibrate_screenshot.jpg")));  // the old file is gone
  d.titles["fellowship"] = 1;
  // Right equals left, so the width is 0 although the height is 600.
  d.rects[1] = {100, 50, 100, 650};
  EXPECT_EQ(shot().error, "Window has zero size");
  // The title still leads to window 1, but its rectangle is gone, so the lookup succeeds and the
  // measuring fails.
  d.rects.clear();
  EXPECT_EQ(shot().error, "GetWindowRect: invalid window handle");
  d.connect_error = "no display";
  EXPECT_EQ(shot().error, "Game window not found");

  PictureRequest bad;
  bad.name = "../escape";
  // The desktop still refuses connections at this point, so getting this message shows that a bad
  // name is reported ahead of a missing window.
  PictureResult r = capture_window_picture(access, tmp.str(), bad);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid picture name: ../escape");
}

}  // namespace
}  // namespace quillon
