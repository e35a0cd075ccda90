/*
 * Claims the program's data folder, handles a second start on it, and builds the application state
 * the back end runs on. claim_data_folder comes first and decides which path follows: a busy
 * folder leads to hand_over_to_running_copy, while a held one can go on to take_forward_requests.
 * run_startup then finds the folders, opens the log if no claim did, and loads calibration, hero
 * and settings from local files. It fills one AppState with them before the seams start workers,
 * window threads and windows, which all work on that shared state.
 */
#include "shell/startup.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/log.h"
#include "engine/hero_data.h"
#include "net/service_setup.h"
#include "platform/platform.h"
#include "state/calibration.h"
#include "state/ui_settings.h"
#include "store/local_hero_settings.h"
#include "store/rule_store.h"

namespace quillon {
namespace {

// Asks whether the path exists, through the error_code overload, so a path that cannot be examined
// counts as absent instead of throwing.
bool exists_dir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The shell's own answer is preferred over the executable's folder, and each counts only if it
// holds "game-data". An empty result is passed on as it is; set_delayed_icon, for one, skips its
// work on it.
std::string find_resource_dir(WebShell& shell, const Environment& env) {
  if (auto dir = shell.resource_dir(); dir && exists_dir(*dir + "/game-data")) return *dir;
  if (auto dir = env.executable_dir(); dir && exists_dir(*dir + "/game-data")) return *dir;
  return "";
}

// The character is taken as unsigned char and compared with fixed values, so the result does not
// depend on the locale. For text that is all blanks b ends up past e, and the b < e test turns
// that into an empty string.
std::string trim(const std::string& s) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto b = std::find_if_not(s.begin(), s.end(), is_space);
  auto e = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
  return b < e ? std::string(b, e) : std::string();
}

void create_folder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

}  // namespace

std::string data_folder(const Environment& env) { return appdata_folder(env) + "/quillon"; }

DataFolderClaim claim_data_folder(const Environment& env, InstanceLocks& locks) {
  DataFolderClaim claim;
  claim.data_dir = data_folder(env);
  // The folder has to exist before a lock can be taken on it. A failure here is not reported; it
  // shows up as a lock or log that cannot be opened.
  create_folder(claim.data_dir);
  auto locked = locks.lock(claim.data_dir);
  // Only Exists means another copy holds the lock. Returning here, before the log is opened,
  // leaves the running copy's debug.log alone; any other error falls through to Unlocked.
  if (!locked && locked.kind() == ErrorKind::Exists) {
    claim.outcome = DataFolderClaim::Outcome::Busy;
    return claim;
  }
  const std::string log_path = claim.data_dir + "/debug.log";
  if (locked) {
    claim.outcome = DataFolderClaim::Outcome::Held;
    // The lock moves into the claim, so the caller must keep the claim, or the lock taken out of
    // it, for as long as the folder is in use.
    claim.lock = std::move(*locked);
    open_debug_log(log_path, LogStart::KeepPrevious);
  } else {
    // Another copy may be running and writing its log: add to it, keep nothing aside.
    claim.outcome = DataFolderClaim::Outcome::Unlocked;
    claim.error = locked.message();
    open_debug_log(log_path, LogStart::Append);
    log_line("[startup] cannot lock the data folder (" + claim.error +
             "); another copy of Quillon may be running on it");
  }
  return claim;
}

// Reports through console_line because a Busy claim has opened no log file.
int hand_over_to_running_copy(InstanceLocks& locks, const std::string& data_dir, std::chrono::milliseconds patience) {
  console_line(kAlreadyRunningText);
  if (auto asked = locks.ask_to_bring_forward(data_dir, patience); !asked) {
    console_line("[startup] could not ask it to show its window: " + asked.message());
    return 1;
  }
  console_line("[startup] asked it to show its window");
  return 0;
}

std::unique_ptr<ForwardRequests> take_forward_requests(InstanceLocks& locks, const std::string& data_dir,
                                                       std::function<void()> bring_forward) {
  // The callback is called without a check for emptiness, so callers must pass a real function. It
  // is moved into the listener, which keeps it and whatever it captures alive.
  auto listening = locks.listen(data_dir, [bring_forward = std::move(bring_forward)] {
    log_line("[startup] another start asked for the main window");
    bring_forward();
  });
  if (!listening) {
    log_line("[startup] a second start cannot bring this window forward: " + listening.message());
    return nullptr;
  }
  return std::move(*listening);
}

std::unique_ptr<AppState> run_startup(WebShell& shell, const Environment& env, const StartupSeams& seams) {
  // Taken before anything is written, so the sweeps for stale temporaries can tell an earlier
  // run's files from those of this run.
  const auto started = std::filesystem::file_time_type::clock::now();
  // The application identifier and DPI awareness belong to Windows; nothing to do here.

  const std::string data_dir = data_folder(env);
  create_folder(data_dir);

  const std::string resource_dir = find_resource_dir(shell, env);
  console_line("[AppPaths] data_dir=" + data_dir + " resource_dir=" + resource_dir);

  const std::string log_path = data_dir + "/debug.log";
  // A program that claimed the folder opened its log then; anyone else (tests) opens it here.
  const bool opened = debug_log_path() == log_path || open_debug_log(log_path);
  if (opened) {
    console_line("[logger] initialized at " + log_path);
  } else {
    console_line("[logger] cannot open " + log_path + " as a regular file; logging to standard error only");
  }

  // Saves cut short by a kill leave their temporaries behind; nothing else ever removes them.
  if (const std::size_t removed =
          remove_stale_temp_files(data_dir, started) + remove_stale_rule_store_temps(data_dir, started);
      removed > 0) {
    log_line("[startup] removed " + std::to_string(removed) + " stale temporary file(s)");
  }

  PixelConfig calibration = load_calibration(data_dir);

  std::string hero = "Tariq";
  // The built-in name stands when the file cannot be read. Trimming matters because a trailing
  // newline, as in "Tariq\n", would otherwise become part of the hero's name.
  if (auto text = read_file(data_dir + "/last_hero.txt")) hero = trim(*text);
  console_line("[AppState] data_dir=" + data_dir + ", resource_dir=" + resource_dir + ", hero=" + hero);

  // Start-up asks no service: the rules come from this machine.
  HeroSettings hero_settings = local_hero_settings(hero, {data_dir, resource_dir});

  UiSettings ui = read_ui_settings(data_dir);

  // Logged before hero_settings is moved into the state below; after the move its fields could no
  // longer be relied on.
  log_line("[AppState] loaded: " + hero_settings.hero + " mode=" + hero_settings.mode +
           " chill=" + std::to_string(hero_settings.rules_chill.size()) +
           " spend=" + std::to_string(hero_settings.rules_spend.size()));

  auto state = std::make_unique<AppState>();
  state->resource_dir = resource_dir;
  state->data_dir = data_dir;
  state->temp_dir = temp_folder(env);
  *state->hero_settings->write() = std::move(hero_settings);
  *state->ui_settings->write() = std::move(ui);
  *state->calibration->lock() = std::move(calibration);
  *state->hero.lock() = hero;
  // A plain pointer without ownership: the shell must outlive the returned state and the threads
  // that use it.
  state->shell = &shell;
  configure_network(*state, env);

  {
    // Both locks are held while ids are shared between the two objects, settings first and
    // calibration second. The block releases them before any worker starts.
    auto hs = state->hero_settings->write();
    auto cal = state->calibration->lock();
    share_slot_ability_ids(*hs, *cal);
  }

  log_line("[startup] Quillon launching \xE2\x80\x94 Phase 1 free-running engine");

  // Workers start once the state is filled, so they do not see half-loaded settings.
  if (seams.start_workers) seams.start_workers(*state);

  // A copy, so that no settings lock is held while the windows are being configured.
  UiSettings snapshot = *state->ui_settings->read();

  if (seams.start_window_threads) seams.start_window_threads(*state);
  if (seams.configure_windows) seams.configure_windows(*state, snapshot);
  return state;
}

}  // namespace quillon
