/*
 * Runs the frame analysis on picture files and prints the resulting readings as JSON lines.
 * run_probe() parses the arguments, loads the calibration and decodes the pictures before it
 * analyses anything. One CaptureState and one GameState serve all pictures, so debouncing, held
 * values and earlier readings carry over from one picture to the next and the order of the
 * arguments matters.
 */
#include "capture/probe_tool.h"

#include <charconv>

#include "capture/buff_match.h"
#include "capture/probes.h"
#include "common/files.h"
#include "state/calibration.h"

namespace quillon {
namespace {

constexpr const char* kUsage =
    "usage: quillon-probe --calibration FILE [--frames N] [--icons DIR] IMAGE...\n"
    "Analyses each PNG or JPEG N times (default 3, so debounced readings settle), in the\n"
    "order given, and prints the readings of each as one JSON object a line. The last\n"
    "frame of each picture also runs buff matching with the icons in DIR.\n";

}  // namespace

Json game_state_readings(const GameState& gs) {
  Json slots = Json::array();
  for (const SlotReading& s : gs.slots) {
    slots.push_back(Json{{"outer_saturation", s.outer_saturation},
                         {"center_saturation", s.center_saturation},
                         {"gold_ratio", s.gold_ratio},
                         {"ready", s.ready},
                         {"on_cooldown", s.on_cooldown}});
  }
  Json party = Json::object();
  // Party values are copied under whatever keys the state holds, so the object is empty until the
  // party probe has run.
  for (const auto& [key, value] : gs.party) party[key] = value;
  Json buffs = Json::object();
  for (const auto& [id, b] : gs.buffs) {
    // JSON object keys are strings, hence the converted id; the number itself is repeated inside
    // as "id". A missing label is written as null rather than left out.
    buffs[std::to_string(id)] = Json{{"id_text", b.id_text},
                                     {"label", b.label ? Json(*b.label) : Json(nullptr)},
                                     {"id", b.id},
                                     {"stacks", b.stacks},
                                     {"active", b.active}};
  }
  return Json{{"slots", std::move(slots)},
              {"party", std::move(party)},
              {"casting", gs.casting},
              {"focus", gs.focus},
              {"focus_max", gs.focus_max},
              {"target_health_pct", gs.target_health_pct},
              {"player_health_pct", gs.player_health_pct},
              {"buffs", std::move(buffs)}};
}

int run_probe(const std::vector<std::string>& args, const std::string& default_icon_folder, std::ostream& out,
              std::ostream& err) {
  std::string calibration_file, icons = default_icon_folder;
  // Three matches the number of consecutive differing frames that analyse_frame_locked needs
  // before it commits a slot's change of readiness.
  std::uint64_t frames = 3;
  std::vector<std::string> images;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but comes last fails its own test and falls through to the
    // "unknown or incomplete" message.
    const bool has_value = i + 1 < args.size();
    if (a == "--calibration" && has_value) {
      calibration_file = args[++i];
    } else if (a == "--icons" && has_value) {
      icons = args[++i];
    } else if (a == "--frames" && has_value) {
      const std::string& v = args[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), frames);
      // The end check rejects trailing text such as "3x", and an unsigned target rejects "-1".
      if (ec != std::errc() || end != v.data() + v.size() || frames == 0 || frames > 1000000) {
        err << "quillon-probe: --frames needs a whole number from 1 to 1000000, not \"" << v << "\"\n";
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      err << kUsage;
      return 0;
    } else if (a.starts_with("--")) {
      err << "quillon-probe: unknown or incomplete option " << a << "\n" << kUsage;
      return 2;
    } else {
      images.push_back(a);
    }
  }
  if (calibration_file.empty() || images.empty()) {
    err << kUsage;
    return 2;
  }
  auto text = read_file(calibration_file);
  if (!text) {
    err << "quillon-probe: cannot read calibration file " << calibration_file << "\n";
    return 2;
  }
  auto config = parse_calibration(*text);
  if (!config) {
    err << "quillon-probe: " << calibration_file << " is not a calibration file\n";
    return 2;
  }

  // Decode everything first so a bad file stops the run before any output.
  std::vector<CapturedFrame> pictures;
  for (const std::string& path : images) {
    auto frame = decode_image_bgra(path);
    if (!frame) {
      err << "quillon-probe: cannot read picture " << path << "\n";
      return 2;
    }
    pictures.push_back(std::move(*frame));
  }

  // The analysis takes its inputs through locks, so the tool wraps its own copies although it uses
  // them from a single thread.
  Locked<PixelConfig> calibration(*config);
  RwLocked<GameState> game_state;
  CaptureState state;
  state.icon_folder = icons;
  // One time stands for all frames, so cooldown starts recorded in this run are equal.
  const TimePoint now = SteadyClock::now();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // Counted so that each picture's last frame is a 30th one and runs buff matching.
    const std::uint64_t last = (state.frame_count + frames + 29) / 30 * 30;
    // With 3 frames and a count of 0, `last` is (0 + 3 + 29) / 30 * 30 = 30 and counting restarts
    // at 27, giving frames 28, 29 and 30. The next picture gives 62 / 30 * 30 = 60 and frames 58
    // to 60. Above 30 frames a picture passes more than one multiple of 30 and matches buffs at
    // each.
    state.frame_count = last - frames;
    for (std::uint64_t n = 0; n < frames; ++n) {
      ++state.frame_count;
      analyse_frame(state, pictures[i], game_state, calibration, now);
    }
    // Read after the picture's last frame, so the line shows settled values rather than one line
    // per frame.
    Json line = game_state_readings(*game_state.read());
    line["image"] = images[i];
    out << dump_json(line) << "\n";
  }
  return 0;
}

}  // namespace quillon
