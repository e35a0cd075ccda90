// quillon-headless while its X server goes away and another comes up on the
// same display: the process and its bridge stay up, and capture finds the
// game on the new server.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace e2e;

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(HeadlessDisplayLoss, ProcessAndBridgeStayUpAndCaptureComesBack) {
  quillon::testing::Xvfb xvfb{"1280x800x24", true};
  ASSERT_TRUE(xvfb.ok());
  quillon::testing::TempDir dir;
  const std::string sim_dir = GAME_SIM_DIR;
  auto start_game = [&](const std::string& name) {
    return std::make_unique<Child>(
        std::vector<std::string>{GAME_SIM_BIN, "--scenario", sim_dir + "/scenarios/demo.json", "--log",
                                 dir.file(name + ".log"), "--duration-ms", "60000"},
        dir.file(name + ".stderr"));
  };
  auto game = start_game("sim1");
  ASSERT_TRUE(wait_for_game(dir.file("sim1.log"))) << read_file(dir.file("sim1.stderr"));

  const std::string err = dir.file("quillon.stderr");
  Child quillon({QUILLON_HEADLESS_BIN}, err, {{"APPDATA", dir.file("appdata")}});
  auto bridge = wait_for_bridge(err);
  ASSERT_TRUE(bridge) << read_file(err);
  auto running = [&] { return count(read_file(err), "[capture] Loop started\n"); };
  ASSERT_TRUE(eventually([&] { return running() == 1; }, 10s)) << read_file(err);
  // The hotkey thread connects on its first poll, 50 ms after it starts.
  std::this_thread::sleep_for(1500ms);

  xvfb.stop();  // the stand-in goes with it
  game.reset();
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_file(err);
        return count(text, "[capture] Display lost, retrying in 2s\n") == 1 &&
               count(text, "[hotkey] display lost, retrying every 2s\n") == 1;
      },
      10s))
      << read_file(err);
  std::this_thread::sleep_for(2500ms);  // workers retry against no server meanwhile
  ASSERT_EQ(waitpid(quillon.pid(), nullptr, WNOHANG), 0) << "the process ended:\n" << read_file(err);
  EXPECT_TRUE(status_ok(bridge->invoke("get_game_state", json::object()))) << read_file(err);

  ASSERT_TRUE(xvfb.restart());
  game = start_game("sim2");
  ASSERT_TRUE(wait_for_game(dir.file("sim2.log"))) << read_file(dir.file("sim2.stderr"));
  EXPECT_TRUE(eventually([&] { return running() == 2; }, 15s)) << read_file(err);
  EXPECT_TRUE(eventually([&] { return count(read_file(err), "[hotkey] display back\n") == 1; }, 10s))
      << read_file(err);
  EXPECT_TRUE(status_ok(bridge->invoke("get_game_state", json::object())));
  EXPECT_EQ(waitpid(quillon.pid(), nullptr, WNOHANG), 0);
}

}  // namespace
