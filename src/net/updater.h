#pragma once
// Self-updater: version check, signed download, install and restart.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/locks.h"
#include "state/service_settings.h"

namespace quillon {

class Dispatcher;

// True when `server` names a later build than `current`: their runs of digits
// compared as numbers, left to right; a run too large for 32 bits makes any
// different text newer.
bool version_is_newer(std::string_view server, std::string_view current);

// The helper that swaps the executable after exit (CR LF lines).
std::string update_batch_text(const std::string& temp_dir, const std::string& exe_path, const std::string& new_exe_path);

// Ed25519 check of `data` against a detached signature given as 64 raw bytes
// or as their Base64 text.
bool signature_matches(std::string_view data, std::string_view signature, const std::string& public_key);

// What the page sees of a download; shared between the download thread and the commands.
struct UpdateState {
  std::shared_ptr<Locked<std::uint32_t>> progress;
  std::shared_ptr<std::atomic<bool>> done;
  // Why the last download stopped; nothing while one runs or after success.
  std::shared_ptr<Locked<std::optional<std::string>>> error;
};

struct UpdateDownload {
  std::string manifest_url;
  std::string manifest_signature_url;
  std::string url;
  std::string channel;
  std::string current_version;  // the running build's label
  std::string temp_dir;
  std::string exe_path;           // empty when unknown
  bool install_in_place = false;  // replace exe_path by rename once verified
  // The batch file's text as the command interpreter reads it; unchanged when unset.
  std::function<std::string(const std::string& text)> batch_bytes;
  ServiceSettings service;
  UpdateState state;
};

// Largest download accepted; anything bigger is treated as a broken transfer.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;

// The whole download: fetch and verify the signed manifest, stream the file to
// TEMP while hashing it, check it against the manifest, install. Never throws;
// a failure ends with progress 0 and the reason in the state's error. A stop
// request ends it at once, leaving no file behind.
void run_update_download(const UpdateDownload& job, std::stop_token stop = {});

void register_update_commands(Dispatcher& d);

}  // namespace quillon
