#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/log.h"
#include "net/update_channel.h"
#include "net/updater.h"
#include "net_fixture.h"
#include "platform/fake/fake_process.h"

namespace quillon {
namespace {

using quillon::testing::LoopbackServer;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(VersionCompare, DigitRunsDecide) {
  struct Case {
    const char* server;
    const char* current;
    bool newer;
  } cases[] = {
      {"beta-v2.6.1", "beta-v2.6", true},
      {"v2.6", "beta-v2.6", false},
      {"beta-v2.5", "canary-v2.6", false},
      {"", "beta-v2.6", false},
      {"v2.10", "beta-v2.6", true},
      {"v3", "beta-v2.6", true},
      {"v2.6.0", "beta-v2.6", true},  // the longer list is greater
      {"no digits", "beta-v2.6", false},
      {"v2..7", "beta-v2.6", true},  // empty runs are skipped
      {"v4294967295", "v4294967294", true},
      {"v4294967296", "beta-v2.6", true},  // too big: newer when the texts differ
      {"v1.4294967296", "beta-v2.6", true},
      {"v4294967296", "v4294967296", false},
      {"v2.6", "v99999999999", true},
  };
  for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.server, c.current), c.newer) << c.server << " vs " << c.current;
}

TEST(UpdateBatch, TextIsExactWithBackslashesAndCrLf) {
  const std::string text =
      update_batch_text("C:/Users/ada/AppData/Local/Temp", "C:/Program Files/Quillon/Quillon.exe",
                        "C:/Users/ada/AppData/Local/Temp/Quillon_new.exe");
  const std::string t = "C:\\Users\\ada\\AppData\\Local\\Temp";
  const std::string e = "C:\\Program Files\\Quillon\\Quillon.exe";
  const std::string n = t + "\\Quillon_new.exe";
  const std::string log = " >> \"" + t + "/quillon_update.log\"";
  const std::string expected = "@echo off\r\n"
                               "echo [updater] waiting for process to exit..." + log + "\r\n"
                               "timeout /t 4 /nobreak >nul\r\n"
                               "echo [updater] replacing " + e + " with " + n + log + "\r\n"
                               "del /f \"" + e + "\" 2>> \"" + t + "/quillon_update.log\"\r\n"
                               "move /y \"" + n + "\" \"" + e + "\"" + log + " 2>>&1\r\n"
                               "echo [updater] exit code %ERRORLEVEL%" + log + "\r\n"
                               "start \"\" \"" + e + "\"" + log + " 2>>&1\r\n"
                               "del \"%~f0\"\r\n";
  EXPECT_EQ(text, expected);
}

TEST(UpdateSignature, RawOrBase64SignatureOfTheExactBytes) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string key(reinterpret_cast<char*>(pk), sizeof pk);
  const std::string data = "launcher bytes";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  const std::string raw(reinterpret_cast<char*>(sig), sizeof sig);
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);

  EXPECT_TRUE(signature_matches(data, raw, key));
  EXPECT_TRUE(signature_matches(data, std::string(b64) + "\n", key));
  EXPECT_FALSE(signature_matches(data + "!", raw, key));
  EXPECT_FALSE(signature_matches(data, raw.substr(1), key));
  EXPECT_FALSE(signature_matches(data, "", key));
  EXPECT_FALSE(signature_matches(data, raw, ""));
  EXPECT_FALSE(signature_matches(data, raw, std::string(32, 'k')));
}

struct Updater : NetFixture {
  std::string public_key;
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  FakeProcessControl process;
  std::string log_text;

  Updater() {
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, secret_key);
    public_key.assign(reinterpret_cast<char*>(pk), sizeof pk);
    st.service.update_public_key = public_key;
    st.process = &process;
    dir.write("bin/quillon", "old build");
    process.exe_path = dir.file("bin/quillon");
    open_debug_log(dir.file("debug.log"));
  }
  ~Updater() override { close_debug_log(); }

  std::string sign(const std::string& data) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), secret_key);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  void publish(const std::string& channel, const std::string& bytes, const std::string& signature) {
    dir.write("releases/" + channel + "/launcher", bytes);
    dir.write("releases/" + channel + "/launcher.sig", signature);
  }
  UpdateDownload job(const std::string& channel = "stable") {
    UpdateDownload j;
    j.url = st.service.base_url + "/v1/download/launcher?channel=" + channel;
    j.signature_url = st.service.base_url + "/v1/download/launcher.sig?channel=" + channel;
    j.temp_dir = st.temp_dir;
    j.exe_path = *process.exe_path;
    j.install_in_place = true;
    j.service = st.service;
    j.progress = st.update_progress;
    j.done = st.update_done;
    return j;
  }
  void run(const UpdateDownload& j) {
    ::testing::internal::CaptureStderr();
    run_update_download(j);
    log_text = ::testing::internal::GetCapturedStderr();
  }
  std::uint32_t progress() { return *st.update_progress->lock(); }
  void expect_discarded() {
    EXPECT_EQ(progress(), 0u);
    EXPECT_FALSE(st.update_done->load());
    EXPECT_FALSE(dir.exists("Quillon_new.exe"));
    EXPECT_FALSE(dir.exists("Quillon_update.bat"));
    EXPECT_EQ(dir.read("bin/quillon"), "old build");
  }
};

std::string big_payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

TEST_F(Updater, VersionAndCheckFollowTheChannel) {
  dir.write("releases/version.json",
            R"({"stable":{"version":"beta-v2.6.1"},"canary":{"version":"canary-v2.6"},"odd":{"version":5}})");
  auto r = call("get_version");
  EXPECT_EQ(r.value, Json::parse(R"({"version":"beta-v2.6","channel":"stable"})"));
  EXPECT_THAT(err, HasSubstr("[version] channel=stable ver=beta-v2.6"));

  r = call("check_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":true,"new_version":"beta-v2.6.1"})"));
  EXPECT_THAT(err, HasSubstr("[UPD] checking: channel=stable current=beta-v2.6 url=" + http.url() + "/v1/version"));
  EXPECT_THAT(err, HasSubstr("[UPD] server=beta-v2.6.1 current=beta-v2.6 newer=true"));

  struct Case {
    const char* file;
    const char* label;
    bool available;
  } cases[] = {
      {R"({"channel":"canary"})", "canary-v2.6", false},
      {R"({"channel":5})", "beta-v2.6", true},  // not a text: stable
      {R"({"channel":"odd"})", "beta-v2.6", false},
      {R"({"channel":"nightly"})", "beta-v2.6", false},  // no entry
  };
  for (const Case& c : cases) {
    dir.write("channel_mode.json", c.file);
    EXPECT_EQ(call("get_version").value["version"], c.label) << c.file;
    EXPECT_EQ(call("check_updates").value["update_available"], c.available) << c.file;
  }
  dir.write("channel_mode.json", R"({"channel":""})");
  EXPECT_EQ(call("get_version").value, Json::parse(R"({"version":"beta-v2.6","channel":""})"));
}

TEST_F(Updater, CheckFailureOffersNothing) {
  auto r = call("check_updates");  // no version.json: 404
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":false})"));
  EXPECT_THAT(err, HasSubstr("[UPD] check failed: "));
  dir.write("releases/version.json", "not json");
  r = call("check_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"update_available":false})"));
  EXPECT_THAT(err, Not(HasSubstr("server=")));
}

TEST_F(Updater, VerifiedDownloadIsWrittenInstalledAndReported) {
  const std::string build = big_payload(300 * 1024);
  publish("stable", build, sign(build));
  run(job());
  EXPECT_EQ(progress(), 100u);
  EXPECT_TRUE(st.update_done->load());
  EXPECT_EQ(dir.read("Quillon_new.exe"), build);
  const std::string batch = dir.read("Quillon_update.bat");
  EXPECT_EQ(batch, update_batch_text(dir.str(), dir.file("bin/quillon"), dir.file("Quillon_new.exe")));
  EXPECT_EQ(dir.read("bin/quillon"), build);
  auto perms = std::filesystem::status(dir.file("bin/quillon")).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_FALSE(dir.exists("bin/quillon.update"));

  const std::string log = dir.read("debug.log");
  EXPECT_THAT(log, HasSubstr("[UPD] download: " + http.url() + "/v1/download/launcher?channel=stable -> " +
                             dir.file("Quillon_new.exe")));
  EXPECT_THAT(log, HasSubstr("[UPD] current_exe: " + dir.file("bin/quillon")));
  EXPECT_THAT(log, HasSubstr("[UPD] downloaded 307200 bytes to " + dir.file("Quillon_new.exe")));
  EXPECT_THAT(log, HasSubstr("[UPD] batch written to " + dir.file("Quillon_update.bat") + " (" +
                             std::to_string(batch.size()) + " bytes)"));
}

TEST_F(Updater, UnverifiedDownloadsAreDiscarded) {
  const std::string build = big_payload(70000);
  struct Case {
    const char* what;
    std::string signature;
    bool publish_signature;
    std::string key;
    const char* line;
  } cases[] = {
      {"tampered", sign(build + "x"), true, public_key, "[UPD] download discarded: signature does not match"},
      {"wrong key", sign(build), true, std::string(32, '\x01'), "[UPD] download discarded: signature does not match"},
      {"missing", "", false, public_key, "[UPD] download discarded: signature unavailable"},
      {"garbage", "not a signature", true, public_key, "[UPD] download discarded: signature does not match"},
      {"no key", sign(build), true, "", "[UPD] download discarded: no update signing key in this build"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.file("releases"));
    dir.write("releases/stable/launcher", build);
    if (c.publish_signature) dir.write("releases/stable/launcher.sig", c.signature);
    UpdateDownload j = job();
    j.service.update_public_key = c.key;
    *st.update_progress->lock() = 42;
    run(j);
    SCOPED_TRACE(c.what);
    expect_discarded();
    EXPECT_THAT(dir.read("debug.log"), HasSubstr(c.line));
  }
}

TEST_F(Updater, FailedAndEmptyDownloads) {
  *st.update_progress->lock() = 42;
  run(job("nightly"));  // 404
  EXPECT_EQ(progress(), 0u);
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] download failed: "));

  publish("stable", "", sign(""));
  *st.update_progress->lock() = 42;
  run(job());
  EXPECT_EQ(progress(), 42u);  // left where it was
  EXPECT_FALSE(st.update_done->load());
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] ERROR: downloaded 0 bytes"));
  EXPECT_FALSE(dir.exists("Quillon_new.exe"));
}

TEST_F(Updater, WithoutContentLengthProgressStaysAt99UntilComplete) {
  const std::string first = big_payload(1000);
  const std::string second = "tail";
  LoopbackServer peer;
  peer.server.Get("/launcher", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write(first.data(), first.size());
      } else {
        peer.hang();
        sink.write(second.data(), second.size());
        sink.done();
      }
      return true;
    });
  });
  peer.server.Get("/sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sign(first + second), "application/octet-stream");
  });
  peer.start();
  UpdateDownload j = job();
  j.url = peer.url() + "/launcher";
  j.signature_url = peer.url() + "/sig";
  std::thread t([&] { run_update_download(j); });
  std::uint32_t seen = 0;
  for (int i = 0; i < 500 && seen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = progress();
  }
  EXPECT_EQ(seen, 99u);
  EXPECT_FALSE(st.update_done->load());
  peer.release();
  t.join();
  EXPECT_EQ(progress(), 100u);
  EXPECT_TRUE(st.update_done->load());
  EXPECT_EQ(dir.read("Quillon_new.exe"), first + second);
}

TEST_F(Updater, BodyBrokenMidwayWritesNothing) {
  LoopbackServer peer;
  peer.server.Get("/launcher", [&](const httplib::Request&, httplib::Response& res) {
    // Promises more than it sends, then closes.
    res.set_content_provider(100000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      std::string part(5000, 'x');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  peer.start();
  UpdateDownload j = job();
  j.url = peer.url() + "/launcher";
  run(j);
  expect_discarded();
  EXPECT_THAT(dir.read("debug.log"), Not(HasSubstr("download failed")));
}

TEST_F(Updater, CommandsDriveTheDownloadAndRestart) {
  const std::string build = big_payload(200000);
  publish("canary", build, sign(build));
  dir.write("channel_mode.json", R"({"channel":"canary"})");
  auto r = call("apply_updates");
  EXPECT_EQ(r.value, Json::parse(R"({"status":"downloading"})"));
  Json progress_value;
  for (int i = 0; i < 1000; ++i) {
    progress_value = call("get_update_progress").value;
    if (progress_value["done"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(progress_value, Json::parse(R"({"progress":100,"done":true})"));
  EXPECT_EQ(dir.read("bin/quillon"), build);

  int exit_status = -1;
  shell.set_exit_handler([&](int s) { exit_status = s; });
  call("restart_app");
  EXPECT_EQ(exit_status, 0);
  ASSERT_EQ(process.started().size(), 1u);
  EXPECT_EQ(process.started()[0].first, dir.file("bin/quillon"));
  EXPECT_THAT(dir.read("debug.log"), HasSubstr("[UPD] restart: spawning batch " + dir.file("Quillon_update.bat")));
}

TEST_F(Updater, RestartWithTheBatchFlowStartsCmdAndExitsEvenWhenStartFails) {
  process.in_place = false;
  process.start_result = false;
  int exit_status = -1;
  shell.set_exit_handler([&](int s) { exit_status = s; });
  call("restart_app");
  EXPECT_EQ(exit_status, 0);
  ASSERT_EQ(process.started().size(), 1u);
  EXPECT_EQ(process.started()[0].first, "cmd");
  EXPECT_EQ(process.started()[0].second,
            (std::vector<std::string>{"/c", "start", "", "cmd", "/c", dir.file("Quillon_update.bat")}));
}

}  // namespace
}  // namespace quillon
