#include "net/updater.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "net/http_client.h"
#include "net/update_channel.h"
#include "platform/platform.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"

namespace quillon {
namespace {

// Digit runs as numbers; nothing when one does not fit in 32 bits.
std::optional<std::vector<std::uint32_t>> digit_runs(std::string_view text) {
  std::vector<std::uint32_t> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (value > 0xffffffffull) {
        return std::nullopt;
      }
    }
    runs.push_back(static_cast<std::uint32_t>(value));
  }
  return runs;
}

std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string version_url(const ServiceSettings& s) { return s.base_url + "/v1/version"; }

void set_progress(const UpdateDownload& job, std::uint32_t value) { *job.progress->lock_ignoring_poison() = value; }

// Writes beside the executable, then renames over it: a crash leaves the old
// file or the new one, never a mix.
bool install_in_place(const std::string& exe_path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const std::string staged = exe_path + ".update";
  if (!write_file_atomic(staged, bytes)) return false;
  std::error_code ec;
  fs::permissions(staged,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::replace, ec);
  if (!ec) fs::rename(staged, exe_path, ec);
  if (ec) {
    fs::remove(staged, ec);
    return false;
  }
  return true;
}

}  // namespace

bool version_is_newer(std::string_view server, std::string_view current) {
  auto s = digit_runs(server);
  auto c = digit_runs(current);
  if (!s || !c) return server != current;
  return std::lexicographical_compare(c->begin(), c->end(), s->begin(), s->end());
}

std::string update_batch_text(const std::string& temp_dir, const std::string& exe_path,
                              const std::string& new_exe_path) {
  const std::string t = backslashed(temp_dir);
  const std::string e = backslashed(exe_path);
  const std::string n = backslashed(new_exe_path);
  const std::string log = " >> \"" + t + "/quillon_update.log\"";
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\r\n"; };
  line("@echo off");
  line("echo [updater] waiting for process to exit..." + log);
  line("timeout /t 4 /nobreak >nul");
  line("echo [updater] replacing " + e + " with " + n + log);
  line("del /f \"" + e + "\" 2" + log.substr(1));
  line("move /y \"" + n + "\" \"" + e + "\"" + log + " 2>>&1");
  line("echo [updater] exit code %ERRORLEVEL%" + log);
  line("start \"\" \"" + e + "\"" + log + " 2>>&1");
  line("del \"%~f0\"");
  return out;
}

bool signature_matches(std::string_view data, std::string_view signature, const std::string& public_key) {
  if (sodium_init() < 0 || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  std::string raw;
  if (signature.size() == crypto_sign_BYTES) {
    raw = std::string(signature);
  } else {
    unsigned char decoded[crypto_sign_BYTES + 8];
    size_t len = 0;
    if (sodium_base642bin(decoded, sizeof decoded, signature.data(), signature.size(), " \t\r\n", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != crypto_sign_BYTES) {
      return false;
    }
    raw.assign(reinterpret_cast<const char*>(decoded), len);
  }
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

void run_update_download(const UpdateDownload& job) {
  const std::string target = job.temp_dir + "/Quillon_new.exe";
  log_line("[UPD] download: " + job.url + " -> " + target);
  log_line("[UPD] current_exe: " + job.exe_path);

  std::string buffer;
  std::uint64_t expected = 1;
  bool started = false;
  bool too_big = false;
  HttpStreamHandlers handlers;
  handlers.on_start = [&](std::optional<std::uint64_t> length) {
    started = true;
    if (length && *length > 0) expected = *length;
  };
  handlers.on_piece = [&](std::string_view piece) {
    if (buffer.size() + piece.size() > kMaxUpdateBytes) {
      too_big = true;
      return false;
    }
    buffer.append(piece);
    const std::uint64_t percent = std::min<std::uint64_t>(buffer.size() * 100 / expected, 99);
    set_progress(job, static_cast<std::uint32_t>(percent));
    return true;
  };
  auto error = http_stream(job.url, handlers, job.service.timeouts);
  if (error) {
    // A failure after the body began is a broken read: no line, as for an oversized body.
    if (!started && !too_big) log_line("[UPD] download failed: " + *error);
    set_progress(job, 0);
    return;
  }
  if (buffer.empty()) {
    log_line("[UPD] ERROR: downloaded 0 bytes");
    return;
  }
  log_line("[UPD] downloaded " + std::to_string(buffer.size()) + " bytes to " + target);

  HttpResult sig = http_send(HttpRequest{"GET", job.signature_url, {}, std::nullopt}, job.service.timeouts);
  std::string rejection;
  if (job.service.update_public_key.empty()) {
    rejection = "no update signing key in this build";
  } else if (!sig.ok()) {
    rejection = "signature unavailable: " + sig.error;
  } else if (sig.response->status != 200) {
    rejection = "signature unavailable: status " + std::to_string(sig.response->status);
  } else if (!signature_matches(buffer, sig.response->body, job.service.update_public_key)) {
    rejection = "signature does not match the download";
  }
  if (!rejection.empty()) {
    log_line("[UPD] download discarded: " + rejection);
    set_progress(job, 0);
    return;
  }

  (void)write_file_atomic(target, buffer);
  const std::string batch_path = job.temp_dir + "/Quillon_update.bat";
  const std::string batch = update_batch_text(job.temp_dir, job.exe_path, target);
  (void)write_file_atomic(batch_path, batch);
  log_line("[UPD] batch written to " + batch_path + " (" + std::to_string(batch.size()) + " bytes)");
  if (job.install_in_place && !job.exe_path.empty()) {
    if (install_in_place(job.exe_path, buffer)) {
      log_line("[UPD] installed over " + job.exe_path);
    } else {
      log_line("[UPD] could not replace " + job.exe_path + "; the update stays in " + target);
    }
  }
  set_progress(job, 100);
  job.done->exchange(true);
}

namespace {

Json get_version(AppState& st, const Args&) {
  const std::string channel = read_update_channel(st.data_dir);
  const std::string label = update_label(channel);
  console_line("[version] channel=" + channel + " ver=" + label);
  return Json{{"version", label}, {"channel", channel}};
}

Json check_updates(AppState& st, const Args&) {
  const std::string channel = read_update_channel(st.data_dir);
  const std::string label = update_label(channel);
  const std::string url = version_url(st.service);
  log_line("[UPD] checking: channel=" + channel + " current=" + label + " url=" + url);
  HttpResult r = http_send(HttpRequest{"GET", url, {}, std::nullopt}, st.service.timeouts);
  if (!r.ok()) {
    log_line("[UPD] check failed: " + r.error);
    return Json{{"update_available", false}};
  }
  auto doc = parse_json(r.response->body);
  if (!doc) return Json{{"update_available", false}};
  std::string server;
  if (doc->is_object()) {
    auto entry = doc->find(channel);
    if (entry != doc->end() && entry->is_object()) {
      auto v = entry->find("version");
      if (v != entry->end() && v->is_string()) server = v->get<std::string>();
    }
  }
  const bool newer = version_is_newer(server, label);
  log_line("[UPD] server=" + server + " current=" + label + " newer=" + (newer ? "true" : "false"));
  if (!newer) return Json{{"update_available", false}};
  return Json{{"update_available", true}, {"new_version", server}};
}

Json apply_updates(AppState& st, const Args&) {
  const std::string channel = url_escape(read_update_channel(st.data_dir));
  UpdateDownload job;
  job.url = st.service.base_url + "/v1/download/launcher?channel=" + channel;
  job.signature_url = st.service.base_url + "/v1/download/launcher.sig?channel=" + channel;
  job.temp_dir = st.temp_dir;
  if (st.process != nullptr) {
    job.exe_path = st.process->executable_path().value_or("");
    job.install_in_place = st.process->replaces_running_executable();
  }
  job.service = st.service;
  job.progress = st.update_progress;
  job.done = st.update_done;
  std::thread([job = std::move(job)] { run_update_download(job); }).detach();
  return Json{{"status", "downloading"}};
}

Json get_update_progress(AppState& st, const Args&) {
  const std::uint32_t progress = *st.update_progress->lock();
  return Json{{"progress", progress}, {"done", st.update_done->load()}};
}

Json restart_app(AppState& st, const Args&) {
  const std::string batch = st.temp_dir + "/Quillon_update.bat";
  log_line("[UPD] restart: spawning batch " + batch);
  if (st.process != nullptr) {
    if (st.process->replaces_running_executable()) {
      if (auto exe = st.process->executable_path()) (void)st.process->start_detached(*exe, {});
    } else {
      (void)st.process->start_detached("cmd", {"/c", "start", "", "cmd", "/c", batch});
    }
  }
  if (st.shell != nullptr) {
    st.shell->exit(0);
  } else {
    std::exit(0);
  }
  return nullptr;
}

}  // namespace

void register_update_commands(Dispatcher& d) {
  d.add("get_version", {}, get_version);
  d.add_on_worker("check_updates", {}, check_updates);
  d.add("apply_updates", {}, apply_updates);
  d.add("get_update_progress", {}, get_update_progress);
  d.add("restart_app", {}, restart_app);
}

}  // namespace quillon
