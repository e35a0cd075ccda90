/*
 * Checks where the service address, the update key and the session ticket come from.
 * service_base_url() takes the environment variable first, then service.json, then a built-in
 * address, and a trailing slash is dropped. run_startup() carries the chosen address into both the
 * state it returns and current_service_settings(), and stores the ticket in that state while
 * keeping it out of stderr and the debug log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "net/service_setup.h"
#include "platform/fake/fake_platform.h"
#include "shell/startup.h"
#include "platform/virtual_shell.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ServiceUrl, EnvironmentThenFileThenBuildDefault) {
  TempDir dir;
  FakeEnvironment env;
  const std::string built_in = service_base_url(env, dir.str());
  EXPECT_FALSE(built_in.empty());
  EXPECT_NE(built_in.back(), '/');

  dir.write("service.json", R"({"base_url":"https://configs.example.org/"})");
  EXPECT_EQ(service_base_url(env, dir.str()), "https://configs.example.org");
  env.vars["QUILLON_SERVICE_URL"] = "http://127.0.0.1:9000";
  EXPECT_EQ(service_base_url(env, dir.str()), "http://127.0.0.1:9000");
  env.vars["QUILLON_SERVICE_URL"] = "";  // empty counts as unset
  EXPECT_EQ(service_base_url(env, dir.str()), "https://configs.example.org");
  // The environment variable is still set but empty here, so the file is consulted, and text that
  // does not parse, a number or an array in its place falls through to the built-in address.
  for (const char* broken : {"{", R"({"base_url":5})", R"({"base_url":""})", "[]"}) {
    dir.write("service.json", broken);
    EXPECT_EQ(service_base_url(env, dir.str()), built_in) << broken;
  }
}

TEST(UpdateKey, HexOfThirtyTwoBytesOnly) {
  EXPECT_EQ(key_from_hex(std::string(64, 'a')), std::string(32, '\xaa'));
  EXPECT_EQ(key_from_hex("00" + std::string(62, 'F')).size(), 32u);
  EXPECT_EQ(key_from_hex(std::string(63, 'a')), "");
  // The length is right at 64 characters, but z is not a hex digit, so the result is empty rather
  // than a partly decoded key.
  EXPECT_EQ(key_from_hex(std::string(62, 'a') + "zz"), "");
  EXPECT_EQ(key_from_hex(""), "");
}

TEST(NetworkStartup, TicketComesFromTheEnvironmentAndIsNeverLogged) {
  TempDir appdata;
  FakeEnvironment env;
  env.vars["APPDATA"] = appdata.str();
  env.vars["TEMP"] = appdata.file("tmp");
  env.vars["QUILLON_TICKET"] = "tk-5f1e9a77c0d4";
  env.vars["QUILLON_SERVICE_URL"] = "http://127.0.0.1:1/";
  VirtualWebShell shell;
  ::testing::internal::CaptureStderr();
  auto st = run_startup(shell, env);
  std::string err = ::testing::internal::GetCapturedStderr();
  close_debug_log();
  EXPECT_EQ(*st->session_ticket.lock(), "tk-5f1e9a77c0d4");
  EXPECT_EQ(st->service.base_url, "http://127.0.0.1:1");
  EXPECT_EQ(current_service_settings().base_url, "http://127.0.0.1:1");
  EXPECT_EQ(st->temp_dir, appdata.file("tmp"));
  // Searching for a piece from inside the ticket also catches a log line that shortens it.
  EXPECT_THAT(err, Not(HasSubstr("5f1e9a77")));
  EXPECT_THAT(appdata.read("quillon/debug.log"), Not(HasSubstr("5f1e9a77")));
}

}  // namespace
}  // namespace quillon
