// Writes the sample game data set: hero folders with ability icons, weapons,
// relics, portraits and the small catalog files that travel with the set.
// Usage: gen-game-data <output folder>   (normally the repo's game-data/)
//
// Icons are 36x36 pictures, each with its own background hue and a shape in a
// contrasting colour, so template matching and the simulator can tell every
// ability apart.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Side of an icon in pixels. The sizes in in_shape are absolute, so changing this moves the
// shapes' centre but does not scale them.
constexpr int kSize = 36;

struct Rgb {
  unsigned char r, g, b;
};

// Converts hue in degrees, with saturation and value from 0 to 1, to bytes. c is the strongest
// component, x the middle one and m the grey added to all three. For (120, 1, 1), x is 0 and the
// third sector sets g to 1, which gives 0, 255, 0. The hue must not be negative, as fmod keeps the
// sign and the value would land in the first sector.
Rgb hsv(double h, double s, double v) {
  h = std::fmod(h, 360.0);
  double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60.0, 2) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  if (h < 60) { r = c; g = x; } else if (h < 120) { r = x; g = c; } else if (h < 180) { g = c; b = x; }
  else if (h < 240) { g = x; b = c; } else if (h < 300) { r = x; b = c; } else { r = c; b = x; }
  // Rounds to the nearest byte; t + m stays within 0 to 1 as long as s and v do.
  auto u = [&](double t) { return static_cast<unsigned char>(std::lround((t + m) * 255)); };
  return {u(r), u(g), u(b)};
}

// Shape k at pixel (x, y) of the icon, centred.
bool in_shape(int k, int x, int y) {
  // The side is even, so the centre, 17.5, falls between two pixels. Offsets run from -17.5 to
  // 17.5 and are never 0, which keeps the shapes symmetric.
  double dx = x - (kSize - 1) / 2.0, dy = y - (kSize - 1) / 2.0;
  double r = std::sqrt(dx * dx + dy * dy);
  switch (k % 8) {
    case 0: return r < 11;                                         // disc
    case 1: return std::fabs(dx) < 10 && std::fabs(dy) < 10;       // square
    case 2: return std::fabs(dx) + std::fabs(dy) < 13;             // diamond
    case 3: return (std::fabs(dx) < 4 && std::fabs(dy) < 13) || (std::fabs(dy) < 4 && std::fabs(dx) < 13);  // cross
    case 4: return r > 7 && r < 13;                                // ring
    // y grows downwards, so the tip is at the top: the half-width starts near 0 at dy -11 and
    // reaches 12.3 on the last row, dy 9.5.
    case 5: return dy > -11 && dy < 10 && std::fabs(dx) < (dy + 11) * 0.6;  // triangle
    case 6: return std::fabs(dx - dy) < 5 || std::fabs(dx + dy) < 5;  // saltire
    default: return (static_cast<int>(std::floor(dx / 6)) + static_cast<int>(std::floor(dy / 6))) % 2 == 0 && r < 14;  // chequer
  }
}

std::vector<unsigned char> icon_pixels(int index) {
  // 47 shares no factor with 360, so hues repeat only after 360 icons. Value cycles through 0.55,
  // 0.65 and 0.75, setting neighbours further apart.
  Rgb bg = hsv(index * 47.0, 0.75, 0.55 + 0.1 * (index % 3));
  // Half a turn from the background hue, paler and brighter, so the shape stands out on it.
  Rgb fg = hsv(index * 47.0 + 180.0, 0.35, 0.95);
  std::vector<unsigned char> px(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      bool border = x < 2 || y < 2 || x >= kSize - 2 || y >= kSize - 2;
      // The border wins over the shape. Icons 0, 1, 2 and 3 ask for shapes 0, 1, 2 and 4, and icon
      // 6 asks for 8, which in_shape wraps to 0; icons that share a shape this way differ in hue.
      Rgb c = border ? Rgb{30, 26, 22} : in_shape(index / 3 + index, x, y) ? fg : bg;
      // Three bytes per pixel, rows from the top with no padding, which is the layout the image
      // writers are given.
      unsigned char* p = &px[(y * kSize + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return px;
}

// Counts the icons made so far and picks the next picture, so a file's look depends on the order
// of the write_icon calls. A call added in the middle changes every icon after it.
int g_icon_index = 0;

void write_icon(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto px = icon_pixels(g_icon_index++);
  // The extension alone picks the format. The last argument is the bytes per row for PNG but the
  // quality for JPEG.
  bool ok = path.extension() == ".png"
                ? stbi_write_png(path.string().c_str(), kSize, kSize, 3, px.data(), kSize * 3) != 0
                : stbi_write_jpg(path.string().c_str(), kSize, kSize, 3, px.data(), 92) != 0;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    // Stops the whole program at the first failed picture; files written earlier stay on disk.
    std::exit(1);
  }
}

// A hero portrait: a bust on a lit background in the hero's own hue. Portraits
// are larger than icons, as the pages show them in circles up to 56 px.
void write_portrait(const fs::path& path, int hero_index) {
  constexpr int kPortrait = 64;
  fs::create_directories(path.parent_path());
  // Steps of 30 degrees give the twelve heroes hues 0 to 330; a thirteenth would repeat the first.
  const double hue = hero_index * 30.0;
  std::vector<unsigned char> px(kPortrait * kPortrait * 3);
  for (int y = 0; y < kPortrait; ++y) {
    for (int x = 0; x < kPortrait; ++x) {
      double cx = x - 31.5, cy = y - 24.0;
      // Light falls from 1 behind the head to 0 at 46 px. The bottom corners are about 50 px away,
      // so without the min it would turn negative there and darken them below the value of 0.25.
      double light = 1.0 - std::min(1.0, std::sqrt(cx * cx + cy * cy) / 46.0);
      Rgb c = hsv(hue, 0.7, 0.25 + 0.45 * light);
      double hx = x - 31.5, hy = y - 25.0;
      // Scales the offsets so that an ellipse with radii 23 and 20 becomes a unit circle. Centred
      // on row 62, it is cut off by the lower edge and begins just below row 42, leaving a strip
      // of background under the head, which ends at row 35.
      double sx = (x - 31.5) / 23.0, sy = (y - 62.0) / 20.0;
      bool head = hx * hx + hy * hy < 11.0 * 11.0;
      bool shoulders = sx * sx + sy * sy < 1.0;
      if (head || shoulders) c = hsv(hue + 20.0, 0.25, head ? 0.95 : 0.85);
      unsigned char* p = &px[(y * kPortrait + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  bool ok = path.extension() == ".png"
                ? stbi_write_png(path.string().c_str(), kPortrait, kPortrait, 3, px.data(), kPortrait * 3) != 0
                : stbi_write_jpg(path.string().c_str(), kPortrait, kPortrait, 3, px.data(), 92) != 0;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

// Which portraits the game ships as PNG rather than JPEG.
bool png_portrait(const std::string& hero) {
  // Expects the name spelt as in heroes(), capital included; main lowers it only for the file
  // name.
  return hero == "Elarion" || hero == "Gunde" || hero == "Xavian" || hero == "Aeona";
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps each "\n" as one byte on every platform, so the files come out the same
  // everywhere.
  std::ofstream(path, std::ios::binary) << text;
}

struct Ability {
  // Starts the icon's file name and appears in both JSON files, as a string in hero_abilities.json
  // and as a number in skills.json.
  unsigned id;
  const char* name;  // words joined by "-"
};

struct Hero {
  // The number in front of the folder name, as in "10_Tariq". It is separate from the hero's place
  // in the list, which sets the portrait's hue.
  int folder;
  const char* name;
  std::vector<Ability> abilities;
};

// Order matters: it decides which picture each icon gets and each portrait's hue. New heroes or
// abilities therefore shift the pictures of those listed after them. The list is static, so main
// can hold references into it and work out a hero's index from its address.
const std::vector<Hero>& heroes() {
  static const std::vector<Hero> list = {
      {10, "Tariq", {{1219, "face-breaker"}, {1220, "iron-roar"}, {1221, "cleaving-arc"}, {1222, "bulwark"},
                     {1223, "blood-frenzy"}, {1224, "ground-slam"}, {1225, "leap-smash"}, {1226, "war-cry"},
                     {1227, "rending-chain"}, {1228, "last-stand"}}},
      {2, "Elarion", {{2201, "piercing-volley"}, {2202, "hunters-mark"}, {2203, "twin-shot"}, {2204, "frost-arrow"},
                      {2205, "vault"}, {2206, "rain-of-thorns"}, {2207, "eagle-eye"}, {2208, "snare-trap"},
                      {2209, "starfall-arrow"}}},
      {1, "Helena", {{2301, "radiant-lance"}, {2302, "mending-light"}, {2303, "aegis"}, {2304, "judgement"},
                     {2305, "dawnbreak"}, {2306, "consecrate"}, {2307, "holy-charge"}, {2308, "guardian-vow"}}},
      {3, "Meiko", {{2401, "palm-strike"}, {2402, "flowing-kick"}, {2403, "tiger-rush"}, {2404, "calm-mind"},
                    {2405, "crane-spin"}, {2406, "iron-skin"}, {2407, "dragon-fist"}, {2408, "still-water"},
                    {2409, "thousand-blows"}}},
      {4, "Xavian", {{2501, "shadow-bolt"}, {2502, "soul-siphon"}, {2503, "dread-curse"}, {2504, "void-rift"},
                     {2505, "dark-pact"}, {2506, "haunt"}, {2507, "corruption"}, {2508, "nether-ward"}}},
      {5, "Aeona", {{2601, "tidal-wave"}, {2602, "spring-bloom"}, {2603, "mist-veil"}, {2604, "rejuvenate"},
                    {2605, "ocean-song"}, {2606, "cleansing-rain"}, {2607, "lifebinder"}, {2608, "serene-tide"},
                    {2609, "wellspring"}, {2610, "pearl-shield"}}},
      {6, "Sylvie", {{2701, "quick-stab"}, {2702, "poison-edge"}, {2703, "vanish"}, {2704, "ambush"},
                     {2705, "fan-of-blades"}, {2706, "evasion"}, {2707, "shadowstep"}, {2708, "eviscerate"}}},
      {7, "Vigour", {{2801, "thunder-clap"}, {2802, "storm-hammer"}, {2803, "chain-lightning"},
                     {2804, "static-field"}, {2805, "overcharge"}, {2806, "grounding-totem"}, {2807, "gale-force"},
                     {2808, "tempest"}, {2809, "spark"}, {2810, "skyfury"}, {2811, "conduit"}}},
      {8, "Ardeos", {{2901, "fireball"}, {2902, "flame-wall"}, {2903, "ignite"}, {2904, "cinder-storm"},
                     {2905, "phoenix-flight"}, {2906, "scorch"}, {2907, "molten-armor"}, {2908, "pyroclasm"}}},
      {9, "Gunde", {{3001, "shield-bash"}, {3002, "stone-wall"}, {3003, "taunting-shout"}, {3004, "earthshaker"},
                    {3005, "hold-the-line"}, {3006, "mountain-stance"}, {3007, "boulder-toss"}, {3008, "rally"},
                    {3009, "avalanche"}}},
      {11, "Mara", {{3101, "bone-spear"}, {3102, "raise-dead"}, {3103, "grave-chill"}, {3104, "death-mark"},
                    {3105, "corpse-blast"}, {3106, "bone-armor"}, {3107, "wither"}, {3108, "soul-harvest"}}},
      {12, "Rime", {{3201, "ice-shard"}, {3202, "glacial-spike"}, {3203, "blizzard"}, {3204, "frost-nova"},
                    {3205, "cold-snap"}, {3206, "ice-barrier"}, {3207, "shatter"}, {3208, "winter-orb"},
                    {3209, "frozen-orb"}}},
  };
  return list;
}

// Turns "face-breaker" into "face_breaker" for the JSON ids; icon file names keep the dashes.
std::string snake(const char* dashed) {
  std::string s = dashed;
  for (char& c : s) {
    if (c == '-') c = '_';
  }
  return s;
}

std::string lower(std::string s) {
  // The inner cast is needed because tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Adds quotes but escapes nothing, so it takes only text without quotes, backslashes or control
// characters, as all names in this program are.
std::string quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];

  std::string hero_abilities = "{\n";
  std::string skills = "[\n";
  // Each comma is written before an entry rather than after it, because JSON allows none after the
  // last. `first_skill` spans all heroes, since skills.json is one flat list, while `first`
  // restarts for each hero's own array.
  bool first_hero = true, first_skill = true;
  for (const Hero& h : heroes()) {
    const fs::path folder = root / "heroes" / (std::to_string(h.folder) + "_" + h.name);
    hero_abilities += std::string(first_hero ? "" : ",\n") + "  " + quote(h.name) + ": [";
    first_hero = false;
    bool first = true;
    for (const Ability& a : h.abilities) {
      std::string file = std::to_string(a.id) + "_" + a.name + ".jpg";
      write_icon(folder / file);
      hero_abilities += std::string(first ? "" : ", ") + "[" + quote(std::to_string(a.id)) + ", " +
                        quote(snake(a.name)) + ", " + quote(file) + "]";
      first = false;
      skills += std::string(first_skill ? "" : ",\n") + "  {\"id\": " + std::to_string(a.id) +
                ", \"ability_id\": " + quote(snake(a.name)) + ", \"hero\": " + quote(h.name) + "}";
      first_skill = false;
    }
    hero_abilities += "]";
    // The index a plain icon would have taken stays used, so every other file keeps its picture.
    write_portrait(root / "hero-icons" / (lower(h.name) + (png_portrait(h.name) ? ".png" : ".jpg")),
                   static_cast<int>(&h - heroes().data()));
    // Tariq's ten icons take 0 to 9 and his portrait uses up 10, so Elarion's first icon gets 11.
    ++g_icon_index;
  }
  hero_abilities += "\n}\n";
  skills += "\n]\n";
  // A failed picture exits inside the loop, so these two lists are written only after all the hero
  // pictures.
  write_text(root / "hero_abilities.json", hero_abilities);
  write_text(root / "catalogs" / "skills.json", skills);

  // Belongs to no hero, so neither list above mentions it.
  write_icon(root / "heroes" / "Default" / "default_skill.jpg");

  // No catalog is written for weapons; their number and name exist only in the file name.
  for (const char* w : {"9001_iron-greatsword", "9002_ash-longbow", "9003_runed-staff", "9004_twin-daggers"}) {
    write_icon(root / "weapons" / (std::string(w) + ".jpg"));
  }

  // Relic icons carry no number; the catalog gives each one, so that conditions
  // (which name abilities by number) can name a relic too.
  std::string relics = "[\n";
  // The first number also marks the first entry in the comma test below, so the two have to change
  // together. The four relics get 9101 to 9104.
  unsigned relic_number = 9101;
  for (const char* r : {"Bloodrite_Drums", "Ember_Chalice", "Warden_Sigil", "Tome_of_Echoes"}) {
    write_icon(root / "relics" / (std::string(r) + ".jpg"));
    relics += std::string(relic_number == 9101 ? "" : ",\n") + "  {\"id\": " + std::to_string(relic_number) +
              ", \"name\": " + quote(r) + ", \"icon\": " + quote(std::string(r) + ".jpg") + "}";
    ++relic_number;
  }
  relics += "\n]\n";
  // The two files take separate indices, so they show different pictures despite the shared name;
  // relics.json lists neither.
  write_icon(root / "relics" / "empty.jpg");
  write_icon(root / "relics" / "empty.png");
  write_text(root / "catalogs" / "relics.json", relics);

  // The dungeon and mount files are fixed text. They use no icon index, so moving or extending
  // them leaves every picture as it is.
  write_text(root / "dungeons" / "1_Sunken_Vault" / "dng.json",
             "{\n  \"name\": \"Sunken Vault\",\n  \"bosses\": [\"Tide Warden\", \"Coral Hydra\"]\n}\n");
  write_text(root / "dungeons" / "2_Ashen_Keep" / "dng.json",
             "{\n  \"name\": \"Ashen Keep\",\n  \"bosses\": [\"Cinder Lord\"]\n}\n");
  write_text(root / "mounts" / "mounts.json",
             "[\n  {\"id\": 1, \"name\": \"Dust Strider\"},\n  {\"id\": 2, \"name\": \"Moor Stag\"}\n]\n");
  return 0;
}
