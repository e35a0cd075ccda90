/*
 * Checks for a newer build, downloads it in the background and prepares its installation.
 * apply_updates starts one worker, which calls run_update_download: the signed manifest is
 * verified first, then the file is streamed to a part file while it is hashed, and only a file
 * that matches the manifest gets its final name. The worker shares its progress, error and done
 * values with get_update_progress, which reports them to the page. restart_app then ends the
 * program and has the executable started again, either directly or through the batch file that
 * replaces it first.
 */
#include "net/updater.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "net/ed25519.h"
#include "net/http_client.h"
#include "net/update_channel.h"
#include "net/update_manifest.h"
#include "platform/platform.h"
#include "state/app_state.h"
#include "common/dispatcher.h"

namespace quillon {
namespace {

// Digit runs as numbers; nothing when one does not fit in 32 bits.
std::optional<std::vector<std::uint32_t>> digit_runs(std::string_view text) {
  // Everything between the digits only separates them: "beta-v2.6" gives {2, 6}, and text without
  // digits gives an empty list.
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
      // Tested after each digit, so the 64-bit value stays within ten times the 32-bit limit plus
      // nine and cannot wrap.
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

void set_progress(const UpdateDownload& job, std::uint32_t value) { *job.state.progress->lock_ignoring_poison() = value; }

void set_error(const UpdateDownload& job, std::optional<std::string> error) {
  *job.state.error->lock_ignoring_poison() = std::move(error);
}

// Ends a download that went wrong: the page stops waiting and shows why.
void fail(const UpdateDownload& job, const std::string& why) {
  set_progress(job, 0);
  set_error(job, why);
}

// The program is ending: the part file goes with the download, and nothing is installed.
void stopped(const UpdateDownload& job) {
  log_line("[UPD] download stopped");
  fail(job, "the download was stopped");
}

// Copies beside the executable, then renames over it: a crash leaves the old
// file or the new one, never a mix.
bool install_in_place(const std::string& exe_path, const std::string& verified_file) {
  namespace fs = std::filesystem;
  // The copy sits in the executable's own folder because a rename cannot cross file systems, and
  // the temp folder may be on another one.
  const std::string staged = exe_path + ".update";
  std::error_code ec;
  fs::copy_file(verified_file, staged, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    fs::permissions(staged,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);
  }
  if (!ec) fs::rename(staged, exe_path, ec);
  if (ec) {
    fs::remove(staged, ec);
    return false;
  }
  return true;
}

// Fetches the manifest and its signature and checks that they describe a newer
// build for this channel, signed by this build's key. The reason when not.
std::optional<UpdateManifest> verified_manifest(const UpdateDownload& job, const std::stop_token& stop,
                                                std::string& why) {
  if (job.service.update_public_key.empty()) {
    why = "this build has no key to check updates with";
    return std::nullopt;
  }
  HttpTimeouts small = job.service.timeouts;
  // The description and the signature are each read whole into memory, so their bodies are limited
  // to 64 KiB.
  small.max_body_bytes = 64 * 1024;
  auto fetch = [&](const std::string& url, const char* what) -> std::optional<std::string> {
    Result<HttpResponse> r = http_send(HttpRequest{"GET", url, {}, std::nullopt}, small, stop);
    if (!r.ok()) {
      why = "the update service gave no " + std::string(what) + " (" + r.message() + ")";
    } else if (r->status != 200) {
      // http_send already fails from status 400 up, so this catches answers such as a 204 or a
      // redirect, which is not followed.
      why = "the update service gave no " + std::string(what) + " (status " + std::to_string(r->status) + ")";
    } else {
      return std::move(r->body);
    }
    return std::nullopt;
  };
  auto manifest_text = fetch(job.manifest_url, "update description");
  if (!manifest_text) return std::nullopt;
  auto signature = fetch(job.manifest_signature_url, "update signature");
  if (!signature) return std::nullopt;
  // The signature covers the exact bytes received, so it is checked on the raw text before any of
  // it is parsed.
  if (!signature_matches(*manifest_text, *signature, job.service.update_public_key)) {
    why = "the update is not signed with this build's key, so it is not trusted";
    return std::nullopt;
  }
  std::string error;
  auto manifest = read_update_manifest(*manifest_text, &error);
  if (!manifest) {
    why = "the update description could not be read (" + error + ")";
  } else if (manifest->channel != job.channel) {
    // A manifest for another channel can carry a valid signature too, so the channel has to match
    // the one asked for.
    why = "the update offered is for the \"" + manifest->channel + "\" channel, not \"" + job.channel + "\"";
  } else if (!version_is_newer(manifest->version, job.current_version)) {
    // A signed offer that is older or equal ends here: against "beta-v2.6", both "v2.5" and "v2.6"
    // are refused.
    why = "the version offered, " + manifest->version + ", is not newer than this one, " + job.current_version;
  } else if (manifest->size > kMaxUpdateBytes) {
    why = "the update, " + std::to_string(manifest->size) + " bytes, is too large";
  } else {
    return manifest;
  }
  return std::nullopt;
}

// The download file in TEMP, removed unless it is kept.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)), file_(std::fopen(path_.c_str(), "wb")) {
    // Pieces are large already; unbuffered, each reaches the disk as it arrives.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  // Runs on each way out of run_update_download once the part file exists, so a failed, refused or
  // stopped download is cleaned up without a call of its own.
  ~PartFile() {
    close();
    if (!kept_) std::remove(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  bool is_open() const { return file_ != nullptr; }
  bool write(std::string_view bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size(); }
  bool close() {
    if (file_ == nullptr) return true;
    // Some write errors come to light only when the file is closed, so the updater checks this
    // result before it renames the file.
    const bool ok = std::fflush(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  // Declared before file_ because members are initialised in this order, and opening file_ reads
  // path_.
  std::string path_;
  std::FILE* file_;
  bool kept_ = false;
};

}  // namespace

// Compares the numbers from left to right rather than the text, so 2.10 is newer than 2.6 although
// "1" sorts before "6". When one list is the start of the other, the longer one is newer: {2, 6,
// 1} beats {2, 6}. An empty `server` gives an empty list, which does not beat {2, 6}.
bool version_is_newer(std::string_view server, std::string_view current) {
  auto s = digit_runs(server);
  auto c = digit_runs(current);
  if (!s || !c) return server != current;
  return std::lexicographical_compare(c->begin(), c->end(), s->begin(), s->end());
}

// Builds the script that swaps the executable after the program has gone: wait, delete the old
// file, move the new one into its place, start it. Only the text is made here; run_update_download
// writes it to disk and restart_app runs it.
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
  // Gives the program four seconds to exit, since Windows does not delete the file of a running
  // executable.
  line("timeout /t 4 /nobreak >nul");
  line("echo [updater] replacing " + e + " with " + n + log);
  // substr(1) drops the space before ">>", so that the 2 joins it and error output goes to the
  // log.
  line("del /f \"" + e + "\" 2" + log.substr(1));
  line("move /y \"" + n + "\" \"" + e + "\"" + log + " 2>>&1");
  line("echo [updater] exit code %ERRORLEVEL%" + log);
  line("start \"\" \"" + e + "\"" + log + " 2>>&1");
  // %~f0 is the full path of the running script, so the script deletes itself here and this line
  // must stay last.
  line("del \"%~f0\"");
  return out;
}

bool signature_matches(std::string_view data, std::string_view signature, const std::string& public_key) {
  // A raw signature is 64 bytes and its base64 form 88 characters, so the length tells them apart.
  if (signature.size() == 64) return ed25519_verify(data, signature, public_key);
  const auto decoded = base64_decode(signature);
  return decoded && ed25519_verify(data, *decoded, public_key);
}

// Runs on the worker thread and returns nothing: the outcome goes into job.state. Each early
// return leaves `done` unset, so apply_updates can start another attempt.
void run_update_download(const UpdateDownload& job, std::stop_token stop) {
  const std::string target = job.temp_dir + "/Quillon_new.exe";
  log_line("[UPD] download: " + job.url + " -> " + target);
  log_line("[UPD] current_exe: " + job.exe_path);
  set_error(job, std::nullopt);

  std::string why;
  auto manifest = verified_manifest(job, stop, why);
  // A stop can make the fetch fail too, so it is tested before `why` is reported as the cause.
  if (!manifest && stop.stop_requested()) {
    stopped(job);
    return;
  }
  if (!manifest) {
    log_line("[UPD] download discarded: " + why);
    fail(job, why);
    return;
  }

  PartFile part(target + ".part");
  if (!part.is_open()) {
    log_line("[UPD] cannot write " + part.path());
    fail(job, "the update could not be saved to " + part.path());
    return;
  }
  Sha256Stream digest;
  std::uint64_t received = 0;
  bool started = false;
  std::string refusal;  // why the body was refused midway
  HttpStreamHandlers handlers;
  handlers.on_start = [&](std::optional<std::uint64_t>) { started = true; };
  handlers.on_piece = [&](std::string_view piece) {
    received += piece.size();
    // Tested before the write, so the part file does not grow past the announced size.
    if (received > manifest->size) {
      refusal = "the download was longer than the " + std::to_string(manifest->size) + " bytes announced";
      return false;
    }
    if (!part.write(piece)) {
      refusal = "the update could not be saved to " + part.path();
      return false;
    }
    digest.add(piece);
    // Capped at 99, because 100 is kept for the end of the whole job: 50 of 200 bytes gives 25,
    // and all 200 give 99. The size cannot be zero here, as read_update_manifest refuses that.
    set_progress(job, static_cast<std::uint32_t>(std::min<std::uint64_t>(received * 100 / manifest->size, 99)));
    return true;
  };
  auto streamed = http_stream(job.url, handlers, job.service.timeouts, stop);
  if (!streamed && stop.stop_requested()) {
    stopped(job);
    return;
  }
  if (!streamed) {
    // A failure after the body began is a broken read, and gets no line.
    if (!refusal.empty()) {
      log_line("[UPD] download discarded: " + refusal);
      fail(job, refusal);
    } else {
      if (!started) log_line("[UPD] download failed: " + streamed.message());
      fail(job, (started ? "the download broke off (" : "the download could not start (") + streamed.message() + ")");
    }
    return;
  }
  if (received == 0) {
    log_line("[UPD] ERROR: downloaded 0 bytes");
    set_error(job, "the download was empty");
    return;
  }
  log_line("[UPD] downloaded " + std::to_string(received) + " bytes to " + target);

  // The cheap length test comes first, then the digest, then the close, which must succeed before
  // the rename.
  if (received != manifest->size) {
    why = "the download was incomplete: " + std::to_string(received) + " of " + std::to_string(manifest->size) + " bytes";
  } else if (digest.hex() != manifest->sha256) {
    why = "the downloaded file is not the one announced (its checksum differs)";
  } else if (!part.close()) {
    why = "the update could not be saved to " + part.path();
  }
  std::error_code ec;
  if (why.empty()) {
    std::filesystem::rename(part.path(), target, ec);
    if (ec) why = "the update could not be saved to " + target;
  }
  if (!why.empty()) {
    log_line("[UPD] download discarded: " + why);
    fail(job, why);
    return;
  }
  // Only now, since a failed rename must still let the destructor remove the part file.
  part.keep();

  const std::string batch_path = job.temp_dir + "/Quillon_update.bat";
  std::string batch = update_batch_text(job.temp_dir, job.exe_path, target);
  if (job.batch_bytes) batch = job.batch_bytes(batch);
  (void)write_file_atomic(batch_path, batch);
  log_line("[UPD] batch written to " + batch_path + " (" + std::to_string(batch.size()) + " bytes)");
  if (job.install_in_place && !job.exe_path.empty()) {
    if (install_in_place(job.exe_path, target)) {
      log_line("[UPD] installed over " + job.exe_path);
    } else {
      log_line("[UPD] could not replace " + job.exe_path + "; the update stays in " + target);
    }
  }
  set_progress(job, 100);
  // Set last, after the files have been dealt with, because apply_updates starts no further
  // download once it is true.
  job.state.done->exchange(true);
}

namespace {

Json get_version(AppState& st, const Args&) {
  const std::string channel = read_update_channel(st.data_dir);
  const std::string label = update_label(channel);
  console_line("[version] channel=" + channel + " ver=" + label);
  return Json{{"version", label}, {"channel", channel}};
}

// Only informs the page: no signature is checked on this answer, and the download verifies the
// signed manifest for itself. A failed request or unreadable JSON is answered as "no update".
Json check_updates(AppState& st, const Args&) {
  const std::string channel = read_update_channel(st.data_dir);
  const std::string label = update_label(channel);
  const std::string url = version_url(st.service);
  log_line("[UPD] checking: channel=" + channel + " current=" + label + " url=" + url);
  Result<HttpResponse> r = http_send(HttpRequest{"GET", url, {}, std::nullopt}, st.service.timeouts);
  if (!r.ok()) {
    log_line("[UPD] check failed: " + r.message());
    return Json{{"update_available", false}};
  }
  auto doc = parse_json(r->body);
  if (!doc) return Json{{"update_available", false}};
  // Stays empty when the answer has no version for this channel, and an empty version is not newer
  // than the label.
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
  const Json answer{{"status", "downloading"}};
  // One download at a time, and none once a verified one waits for the restart.
  if (st.update_done->load() || st.update_running->exchange(true)) return answer;
  const std::string channel = read_update_channel(st.data_dir);
  // The channel comes from a file and may hold any text, so it is escaped before it goes into the
  // query.
  const std::string query = "?channel=" + url_escape(channel);
  const std::string base = st.service.base_url + "/v1/download/";
  UpdateDownload job;
  job.manifest_url = base + "launcher.manifest" + query;
  job.manifest_signature_url = base + "launcher.manifest.sig" + query;
  job.url = base + "launcher" + query;
  job.channel = channel;
  job.current_version = update_label(channel);
  job.temp_dir = st.temp_dir;
  if (st.process != nullptr) {
    job.exe_path = st.process->executable_path().value_or("");
    job.install_in_place = st.process->replaces_running_executable();
    job.batch_bytes = [process = st.process](const std::string& text) { return process->batch_file_bytes(text); };
  }
  job.service = st.service;
  job.state = UpdateState{st.update_progress, st.update_done, st.update_error};
  *st.update_error->lock() = std::nullopt;
  st.workers->add(std::jthread([job = std::move(job), running = st.update_running](std::stop_token stop) {
    run_update_download(job, stop);
    // Cleared after success and failure alike: a failed download can be retried, while a finished
    // one is held back by update_done.
    running->store(false);
  }));
  return answer;
}

Json get_update_progress(AppState& st, const Args&) {
  const std::uint32_t progress = *st.update_progress->lock();
  // A reason counts once its download has ended, so a Retry on seeing it starts a new one.
  const std::optional<std::string> error =
      st.update_running->load() ? std::nullopt : *st.update_error->lock();
  return Json{{"progress", progress}, {"done", st.update_done->load()}, {"error", error ? Json(*error) : Json(nullptr)}};
}

Json restart_app(AppState& st, const Args&) {
  const std::string batch = st.temp_dir + "/Quillon_update.bat";
  log_line("[UPD] restart: spawning batch " + batch);
  if (st.process != nullptr) {
    if (st.process->replaces_running_executable()) {
      if (auto exe = st.process->executable_path()) (void)st.process->start_detached(*exe, {});
    } else {
      // cmd reads a "/" in an unquoted command name as the start of a switch.
      (void)st.process->start_detached("cmd", {"/c", "start", "", "cmd", "/c", backslashed(batch)});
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
  // Waits for an HTTP answer, so it is registered for a worker; apply_updates hands its download
  // to a thread and returns without waiting.
  d.add_on_worker("check_updates", {}, check_updates);
  d.add("apply_updates", {}, apply_updates);
  d.add("get_update_progress", {}, get_update_progress);
  d.add("restart_app", {}, restart_app);
}

}  // namespace quillon
