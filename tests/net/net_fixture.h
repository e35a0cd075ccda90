/*
 * Gives each test a fresh application state whose commands talk over real HTTP to a reference
 * service in the same process. The constructor creates the users, mounts the service's routes,
 * starts the server and only then copies its URL into the state. Tests pick a user with
 * use_ticket() and run commands through call(), which leaves their standard error in err.
 */
#pragma once
// The application state and commands wired to a reference service on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config_service.h"
#include "loopback.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "platform/virtual_shell.h"
#include "support/temp_dir.h"

namespace quillon::testing {

struct NetFixture : ::testing::Test {
  TempDir dir;
  std::unique_ptr<service::ConfigService> service;
  // Declared after service, so it is destroyed first: the server stops before the object behind
  // its routes goes away.
  LoopbackServer http;
  AppState st;
  VirtualWebShell shell;
  Dispatcher d;
  std::string admin_ticket;
  std::string user_ticket;
  std::string other_ticket;
  std::string err;  // standard error of the last call

  NetFixture() {
    service = std::make_unique<service::ConfigService>(dir.file("service.db"), dir.file("releases"));
    admin_ticket = service->add_user("Quillon Team", true);
    user_ticket = service->add_user("Ada", false);
    other_ticket = service->add_user("Bob", false);
    service->mount(http.server);
    http.start();
    st.data_dir = dir.str();
    st.temp_dir = dir.str();
    st.service.base_url = http.url();
    st.service.timeouts.request_ms = 5000;
    st.shell = &shell;
    *st.hero.lock() = "Tariq";
    *st.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(d);
  }

  void use_ticket(const std::string& t) { *st.session_ticket.lock() = t; }

  // Captures standard error itself, and GoogleTest allows one capture at a time, so don't wrap it
  // in another.
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke(name, args, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
};

// Two rules in the page's JSON form.
inline const char* kTwoRules =
    R"([{"ability_id":"face_breaker","hotkey":"1","condition":"Ignore","fury_threshold":0},)"
    R"({"ability_id":"leap_smash","hotkey":"2","condition":"Ignore","fury_threshold":0,)"
    R"("active_conditions":[{"ct":"MyHP","op":"Below","val":50,"extra_id":0}]}])";
inline const char* kOneRule = R"([{"ability_id":"war_cry","hotkey":"3","condition":"Ignore","fury_threshold":0}])";

}  // namespace quillon::testing
