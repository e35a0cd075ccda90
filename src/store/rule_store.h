#pragma once
// Rule configurations saved on this machine, so that a user's rules outlive a
// missing ticket or an unreachable configuration service. One file per hero,
// "{data_dir}/rules/{hero key}.json", holds every configuration saved for that
// hero and names the one saved last.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/rules.h"

namespace quillon {

struct StoredRuleConfig {
  std::string hero;      // as the save named it
  std::string name;      // never part of a path
  std::string saved_at;  // UTC, "2024-05-01T18:30:00Z"
  RuleSet rules_chill;
  RuleSet rules_spend;
};

// The largest hero file the store writes and reads.
inline constexpr std::size_t kRuleStoreFileLimit = std::size_t{16} << 20;

// Another limit while it lives, so tests reach it without writing 16 MiB.
class RuleStoreFileLimit {
 public:
  explicit RuleStoreFileLimit(std::size_t bytes);
  ~RuleStoreFileLimit();
  RuleStoreFileLimit(const RuleStoreFileLimit&) = delete;
  RuleStoreFileLimit& operator=(const RuleStoreFileLimit&) = delete;

 private:
  std::size_t before_;
};

// File-name form of a hero name: ASCII lower case, every byte other than a-z,
// 0-9, "_" and "-" written as %XX, and names Windows reserves for devices
// ("con", "nul", ...) escaped too, so no hero name can leave the folder or
// name something other than a plain file. A form longer than 200 bytes is cut
// to its first 160 and ends in "~" and a hash of the whole form. Empty for an
// empty name.
std::string hero_file_key(const std::string& hero);

// Where the hero's configurations live; empty when either argument is empty.
std::string rule_store_path(const std::string& data_dir, const std::string& hero);

// Saves `config` for its hero (replacing the one of the same name, which keeps
// its place in the list) and makes it the hero's latest. An existing file that
// is not the store's form is set aside under a new name (see
// set_aside_rule_files) rather than lost. Nothing is written that the store
// could not read back: such a save fails with a text for the user in `error`.
bool store_rule_config_or_fail(const std::string& data_dir, const StoredRuleConfig& config, std::string& error);
// The same, with a console line on failure.
bool store_rule_config(const std::string& data_dir, const StoredRuleConfig& config, std::string* error = nullptr);

// Sets the hero's file aside now when it is not the store's form, so that a
// list can say so before the next save would.
void set_aside_if_damaged(const std::string& data_dir, const std::string& hero);

// Damaged files of the hero (of every hero for "all") that saves have set
// aside, as paths, so the user can be told where they went.
std::vector<std::string> set_aside_rule_files(const std::string& data_dir, const std::string& hero);

// The hero's most recently saved configuration.
std::optional<StoredRuleConfig> latest_rule_config(const std::string& data_dir, const std::string& hero);

// The hero's configurations in the order they were first saved. Entries whose
// rules no longer read are left out.
std::vector<StoredRuleConfig> stored_rule_configs(const std::string& data_dir, const std::string& hero);
// Every hero's, hero files in name order.
std::vector<StoredRuleConfig> all_stored_rule_configs(const std::string& data_dir);

// Removes temporaries that saves cut short left in the store's folder; how many.
std::size_t remove_stale_rule_store_temps(const std::string& data_dir, std::filesystem::file_time_type started);

// The id under which a stored configuration is listed and loaded:
// "local:{hero key}:{name}". Service ids never take this form.
std::string stored_config_id(const StoredRuleConfig& config);
bool is_stored_config_id(const std::string& id);
std::optional<StoredRuleConfig> find_stored_config(const std::string& data_dir, const std::string& id);
// Removes the configuration `id` names from its hero's file; when it was the
// latest, the last one left in the list becomes the latest. False with a text
// for the user in `error` when there is no such configuration or the file
// could not be rewritten.
bool delete_stored_config(const std::string& data_dir, const std::string& id, std::string& error);

}  // namespace quillon
