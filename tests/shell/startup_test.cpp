/*
 * Starts the program's state with run_startup on a fake environment and a temporary data folder,
 * then checks the returned AppState, the log file and the console output. Several tests place
 * files in the folder first, to see how saved heroes, settings, calibration and rules are picked
 * up or passed over. The debug log is shared by the whole process, so tests that start more than
 * once close it in between. The last test checks the choice of folders on its own, without a
 * start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>

#include "common/dispatcher.h"
#include "common/log.h"
#include "platform/fake/fake_platform.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "platform/virtual_shell.h"
#include "state/ui_settings.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// getline drops the line ends and gives no extra entry after a final newline, so "a\nb\n" yields
// two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

struct StartupFixture : ::testing::Test {
  TempDir appdata;
  FakeEnvironment env;
  VirtualWebShell shell;
  std::string err;

  StartupFixture() { env.vars["APPDATA"] = appdata.str(); }
  // Closes the process-wide log before the temporary folder that holds it is removed.
  ~StartupFixture() override { close_debug_log(); }

  // Keeps only the output of this start in err, so after a second start the first one's lines are
  // gone.
  std::unique_ptr<AppState> start(const StartupSeams& seams = {}) {
    ::testing::internal::CaptureStderr();
    auto st = run_startup(shell, env, seams);
    err = ::testing::internal::GetCapturedStderr();
    return st;
  }
};

TEST_F(StartupFixture, FirstRunCreatesDataFolderAndAFreshLogWithTheShippedRules) {
  auto st = start();
  const std::string data_dir = appdata.str() + "/quillon";
  EXPECT_EQ(st->data_dir, data_dir);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  EXPECT_EQ(*st->hero.lock(), "Tariq");
  EXPECT_EQ(st->hero_settings->read()->hero, "Tariq");
  EXPECT_EQ(st->resource_dir, "");

  auto log = lines_of(appdata.read("quillon/debug.log"));
  // The count is exact: messages such as the [AppPaths] line go to the console only and must not
  // turn up in the file.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[\d+\] \[AppState\] loaded: Tariq mode=Chill chill=4 spend=4)")))
      << log[0];
  // The three escaped bytes are an em dash in UTF-8. A raw string would leave the escapes
  // unprocessed, so this pattern is an ordinary literal with doubled backslashes.
  EXPECT_TRUE(std::regex_match(log[1], std::regex("\\[\\d+\\] \\[startup\\] Quillon launching \xE2\x80\x94 Phase 1 free-running engine")))
      << log[1];

  auto console = lines_of(err);
  // Stops the test here if there are too few lines, since the next checks index into the vector.
  ASSERT_GE(console.size(), 6u);
  EXPECT_EQ(console[0], "[AppPaths] data_dir=" + data_dir + " resource_dir=");
  EXPECT_EQ(console[1], "[logger] initialized at " + data_dir + "/debug.log");
  EXPECT_THAT(err, HasSubstr("[calibrate] No saved calibration, using defaults\n"));
  EXPECT_THAT(err, HasSubstr("[AppState] data_dir=" + data_dir + ", resource_dir=, hero=Tariq\n"));
  EXPECT_THAT(err, HasSubstr("[settings] no server config, using shipped defaults for Tariq from built-in "
                             "configs/tariq.json chill=4 spend=4\n"));

  // Initial readings and flags.
  EXPECT_FALSE(st->input_enabled->load());
  EXPECT_FALSE(st->mount_paused->load());
  EXPECT_FALSE(st->cooldown_mode->load());
  EXPECT_FALSE(st->pending_key->lock()->has_value());
  EXPECT_FALSE(st->last_press->lock()->has_value());
  EXPECT_EQ(*st->update_progress->lock(), 0u);
  EXPECT_TRUE(st->session_ticket.lock()->empty());
  EXPECT_EQ(st->ui_settings->read()->hotkey_hide_modifier, 1u);  // file default
}

TEST_F(StartupFixture, EveryStartTruncatesTheLog) {
  start();
  close_debug_log();
  // Writes the first run's log back with a marker at its end. If the second start added to the
  // file instead of emptying it, the marker would still be there.
  appdata.write("quillon/debug.log", appdata.read("quillon/debug.log") + "marker from the first run\n");
  start();
  EXPECT_THAT(appdata.read("quillon/debug.log"), ::testing::Not(HasSubstr("marker")));
}

TEST_F(StartupFixture, LastHeroIsReadAndTrimmed) {
  struct Case {
    const char* file;
    const char* hero;           // AppState.hero
    const char* settings_hero;  // HeroSettings.hero
  };
  // White space is trimmed at both ends, including "\r\n". AppState keeps the letters as written,
  // while the settings take the hero's proper spelling: "ELARION" gives "Elarion". A file with
  // nothing but white space gives an empty hero, not the Tariq of a first run.
  const Case cases[] = {{"  Helena \n", "Helena", "Helena"}, {"tariq", "tariq", "Tariq"},
                        {"ELARION\r\n", "ELARION", "Elarion"}, {" \n\t ", "", ""}};
  for (const Case& c : cases) {
    appdata.write("quillon/last_hero.txt", c.file);
    auto st = start();
    EXPECT_EQ(*st->hero.lock(), c.hero);
    EXPECT_EQ(st->hero_settings->read()->hero, c.settings_hero);
    close_debug_log();
  }
}

TEST_F(StartupFixture, ResourceFolderComesFromTheShellThenTheExecutable) {
  TempDir shell_res, exe_dir;
  // Writing a file creates its parent folders, so the executable's folder now has game-data while
  // the shell's folder is still empty.
  exe_dir.write("game-data/heroes/.keep", "");
  env.exe_dir = exe_dir.str();

  VirtualWebShell with_resources(shell_res.str());
  ::testing::internal::CaptureStderr();
  auto st = run_startup(with_resources, env);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(st->resource_dir, exe_dir.str()) << "shell folder has no game-data";
  close_debug_log();

  // Now both folders have game-data, and the shell's folder has to win.
  shell_res.write("game-data/x", "");
  ::testing::internal::CaptureStderr();
  // The new state is built in full before the assignment destroys the old one, so for a while both
  // exist.
  st = run_startup(with_resources, env);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(st->resource_dir, shell_res.str());
}

TEST_F(StartupFixture, SettingsFilesAreLoadedAndSeamsRunInOrder) {
  appdata.write("quillon/ui_settings.json", R"({"window_mode": "mini", "burst_hotkey": 66})");
  std::vector<std::string> order;
  StartupSeams seams;
  seams.start_workers = [&](AppState&) { order.push_back("workers"); };
  seams.start_window_threads = [&](AppState&) { order.push_back("window threads"); };
  // The snapshot already says "mini", which shows that the settings file is read before the
  // windows are configured.
  seams.configure_windows = [&](AppState&, const UiSettings& snapshot) {
    order.push_back("windows " + snapshot.window_mode);
  };
  auto st = start(seams);
  EXPECT_THAT(order, ::testing::ElementsAre("workers", "window threads", "windows mini"));
  EXPECT_EQ(st->ui_settings->read()->burst_hotkey, 66u);
  // A key missing from a readable file gives 0, whereas a missing file gives 1, as the first-run
  // test checks. The two defaults differ and must not be merged.
  EXPECT_EQ(st->ui_settings->read()->hotkey_hide_modifier, 0u);  // key default of a valid file
}

TEST_F(StartupFixture, CalibratedSlotIdsSurviveStartUp) {
  // Ids from the calibration file must not be wiped by a hero that has none yet.
  std::string centers;
  // Writes 16 centre pairs, one for each slot, with a comma before each but the first.
  for (int i = 0; i < 16; ++i) centers += std::string(i ? "," : "") + "[1,1]";
  appdata.write("quillon/calibration.json",
                R"({"slot_centers": [)" + centers +
                    R"(], "resource_bar": [1,2,3,4], "hp_bar": [1,2,3,4], "cast_bar": [1,2,3,4],
                       "slot_abilities": ["","","","1234","","","","","","","","","","","",""]})");
  auto st = start();
  // The calibration stores the id as the text "1234" at index 3. It must arrive as a number in
  // both the calibration and the hero settings.
  EXPECT_EQ(st->calibration->lock()->slot_ability_ids[3], 1234u);
  EXPECT_EQ(st->hero_settings->read()->slot_ability_ids[3], 1234u);
}

TEST_F(StartupFixture, EmptyAppdataFallsBackLikeAnUnsetOne) {
  env.vars["APPDATA"] = "";
  env.vars["XDG_CONFIG_HOME"] = appdata.str();
  auto st = start();
  EXPECT_EQ(st->data_dir, appdata.str() + "/quillon");
  EXPECT_TRUE(appdata.exists("quillon/debug.log"));
}

TEST_F(StartupFixture, SavedRulesSurviveARestartWithoutTheService) {
  // No ticket and no service: what the user saved is what the next start holds.
  const std::string rules =
      R"([{"ability_id":"face_breaker","hotkey":"1","condition":"Ignore","fury_threshold":0},)"
      R"({"ability_id":"leap_smash","hotkey":"2","condition":"Ignore","fury_threshold":0}])";
  Dispatcher d;
  register_all_commands(d);
  {
    // The inner block destroys the first state before the second start, so what is found
    // afterwards can only have come from disk.
    auto st = start();
    st->service.base_url = "http://127.0.0.1:1";
    ::testing::internal::CaptureStderr();
    // Sends a Chill set only. The Spend set held at that moment, the four shipped rules, is stored
    // with it, which explains "chill=2 spend=4" after the restart.
    auto r = d.invoke("save_settings", {{"settingsJson", R"({"hero":"Tariq","rules_chill":)" + rules + "}"}}, *st);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    close_debug_log();
  }
  auto st = start();
  EXPECT_THAT(err, HasSubstr("[settings] no server config, using the rules saved as 'quillon' for Tariq chill=2 spend=4"));
  auto hs = st->hero_settings->read();
  ASSERT_EQ(hs->rules_chill.size(), 2u);
  EXPECT_EQ(hs->rules_chill[1].ability_id, "leap_smash");
  EXPECT_EQ(hs->rules_spend.size(), 4u);  // the shipped spend set it started with, saved along
}

TEST_F(StartupFixture, FifosAndOversizedFilesFallBackToDefaults) {
  // Each would block start-up or fill memory if read: a FIFO with no writer and
  // a valid settings file padded far past any real one.
  appdata.write("quillon/.keep", "");
  // mkfifo does not create folders, so the .keep file has to be written first to bring the data
  // folder into being.
  ASSERT_EQ(::mkfifo((appdata.str() + "/quillon/calibration.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((appdata.str() + "/quillon/last_hero.txt").c_str(), 0600), 0);
  // Adds 2 << 20, or 2,097,152, spaces. White space after the object is still valid JSON, so only
  // the size can get the file rejected, and a burst_hotkey of 66 would show that it was read after
  // all.
  appdata.write("quillon/ui_settings.json", R"({"burst_hotkey": 66})" + std::string(2 << 20, ' '));

  // Start-up runs on its own thread so that the test can notice when it hangs. The future of
  // std::async waits for its thread when destroyed, so a hanging start must be released rather
  // than abandoned.
  auto starting = std::async(std::launch::async, [&] { return start(); });
  if (starting.wait_for(10s) == std::future_status::timeout) {
    ADD_FAILURE() << "start-up blocked";
    for (const char* fifo : {"calibration.json", "last_hero.txt"}) {
      // Opening the write end lets a reader stuck in open go on, and closing it gives that reader
      // end of file. With O_NONBLOCK the call fails at once when nobody is reading, so the test
      // cannot block here itself.
      const int fd = ::open((appdata.str() + "/quillon/" + fifo).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  auto st = starting.get();
  const std::string data_dir = appdata.str() + "/quillon";
  EXPECT_EQ(*st->hero.lock(), "Tariq");
  EXPECT_EQ(st->ui_settings->read()->burst_hotkey, UiSettings{}.burst_hotkey);
  EXPECT_THAT(err, HasSubstr("[files] ignoring " + data_dir + "/calibration.json: not a regular file\n"));
  EXPECT_THAT(err, HasSubstr("[calibrate] No saved calibration, using defaults\n"));
  EXPECT_THAT(err, HasSubstr("[files] ignoring " + data_dir + "/last_hero.txt: not a regular file\n"));
  EXPECT_THAT(err, HasSubstr("[files] ignoring " + data_dir + "/ui_settings.json: too large\n"));
}

TEST_F(StartupFixture, StaleTemporariesOfInterruptedSavesAreRemoved) {
  namespace fs = std::filesystem;
  // The files are dated an hour back so that they count as stale when start-up looks at them.
  const auto an_hour_ago = fs::file_time_type::clock::now() - 1h;
  // Three names carry the ".tmp-" part, with and without a leading dot and one of them in the
  // rules folder, which gives the count of 3 in the log. The other two are ordinary files that
  // must survive.
  for (const char* name : {".ui_settings.json.tmp-k3Jx9Q", "calibration.json.tmp-2718281828", "notes.txt",
                           "rules/.tariq.json.tmp-Q1w2E3", "rules/tariq.json"}) {
    appdata.write(std::string("quillon/") + name, "x");
    fs::last_write_time(appdata.file(std::string("quillon/") + name), an_hour_ago);
  }
  start();
  EXPECT_FALSE(appdata.exists("quillon/.ui_settings.json.tmp-k3Jx9Q"));
  EXPECT_FALSE(appdata.exists("quillon/calibration.json.tmp-2718281828"));
  EXPECT_TRUE(appdata.exists("quillon/notes.txt"));
  // The rule store's folder too.
  EXPECT_FALSE(appdata.exists("quillon/rules/.tariq.json.tmp-Q1w2E3"));
  EXPECT_TRUE(appdata.exists("quillon/rules/tariq.json"));
  EXPECT_THAT(appdata.read("quillon/debug.log"), HasSubstr("[startup] removed 3 stale temporary file(s)\n"));
}

TEST(DataFolders, EnvironmentFallbacks) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* appdata;
    const char* temp;
  };
  // The data folder is looked for in APPDATA, then XDG_CONFIG_HOME, then .config under HOME, and
  // ends at ".". The temporary folder goes from TEMP to TMPDIR to /tmp. With only HOME=/h set, the
  // results are "/h/.config" and "/tmp".
  const Case cases[] = {
      {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}, {"TEMP", "/t"}, {"TMPDIR", "/d"}}, "/a", "/t"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}, {"TMPDIR", "/d"}}, "/x", "/d"},
      {{{"HOME", "/h"}}, "/h/.config", "/tmp"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}, {"TMPDIR", ""}}, "/h/.config", "/tmp"},
      // set but empty counts as unset
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"TEMP", ""}, {"TMPDIR", "/d"}}, "/x", "/d"},
      {{{"APPDATA", ""}, {"TEMP", ""}}, ".", "/tmp"},
      {{}, ".", "/tmp"},
  };
  for (const Case& c : cases) {
    // A new environment for each case keeps variables of an earlier one from leaking in.
    FakeEnvironment env;
    env.vars = c.vars;
    EXPECT_EQ(appdata_folder(env), c.appdata);
    EXPECT_EQ(temp_folder(env), c.temp);
  }
}

}  // namespace
}  // namespace quillon
