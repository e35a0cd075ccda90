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

namespace quillon {
namespace {

bool exists_dir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string find_resource_dir(WebShell& shell, const Environment& env) {
  if (auto dir = shell.resource_dir(); dir && exists_dir(*dir + "/game-data")) return *dir;
  if (auto dir = env.executable_dir(); dir && exists_dir(*dir + "/game-data")) return *dir;
  return "";
}

std::string trim(const std::string& s) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto b = std::find_if_not(s.begin(), s.end(), is_space);
  auto e = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
  return b < e ? std::string(b, e) : std::string();
}

}  // namespace

std::unique_ptr<AppState> run_startup(WebShell& shell, const Environment& env, const StartupSeams& seams) {
  const auto started = std::filesystem::file_time_type::clock::now();
  // The application identifier and DPI awareness belong to Windows; nothing to do here.

  const std::string data_dir = appdata_folder(env) + "/quillon";
  {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
  }

  const std::string resource_dir = find_resource_dir(shell, env);
  console_line("[AppPaths] data_dir=" + data_dir + " resource_dir=" + resource_dir);

  const std::string log_path = data_dir + "/debug.log";
  open_debug_log(log_path);
  console_line("[logger] initialized at " + log_path);

  // Saves cut short by a kill leave their temporaries behind; nothing else ever removes them.
  if (const std::size_t removed = remove_stale_temp_files(data_dir, started); removed > 0) {
    log_line("[startup] removed " + std::to_string(removed) + " stale temporary file(s)");
  }

  PixelConfig calibration = load_calibration(data_dir);

  std::string hero = "Tariq";
  if (auto text = read_file(data_dir + "/last_hero.txt")) hero = trim(*text);
  console_line("[AppState] data_dir=" + data_dir + ", resource_dir=" + resource_dir + ", hero=" + hero);

  // Start-up asks no service: the rules come from this machine.
  HeroSettings hero_settings = local_hero_settings(hero, {data_dir, resource_dir});

  UiSettings ui = read_ui_settings(data_dir);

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
  state->shell = &shell;
  configure_network(*state, env);

  {
    auto hs = state->hero_settings->write();
    auto cal = state->calibration->lock();
    share_slot_ability_ids(*hs, *cal);
  }

  log_line("[startup] Quillon launching \xE2\x80\x94 Phase 1 free-running engine");

  if (seams.start_workers) seams.start_workers(*state);

  UiSettings snapshot = *state->ui_settings->read();

  if (seams.start_window_threads) seams.start_window_threads(*state);
  if (seams.configure_windows) seams.configure_windows(*state, snapshot);
  return state;
}

}  // namespace quillon
