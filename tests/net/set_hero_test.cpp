// set_hero behind a slow or silent configuration service: the switch and the
// rules this machine holds at once, the service's default rules when they come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/dispatcher.h"
#include "common/network_worker.h"
#include "engine/hero_commands.h"
#include "loopback.h"
#include "net/config_client.h"
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "store/rule_store.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

PriorityRule rule(const std::string& id) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = "1";
  return r;
}

struct SetHeroBehindTheService : ::testing::Test {
  testing::TempDir dir;
  testing::LoopbackServer service;  // answers the default of a hero only once released
  AppState st;
  VirtualWebShell shell;
  Dispatcher d;
  std::mutex mutex;
  std::map<std::string, int> asked;  // heroes whose default was requested
  std::string err;

  SetHeroBehindTheService() {
    service.server.Get("/v1/configs/default/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string hero = req.matches[1];
      {
        std::lock_guard<std::mutex> l(mutex);
        ++asked[hero];
      }
      service.hang();
      // Each hero's default names the hero, so a late answer shows where it went.
      res.set_content(R"({"config":{"rules_chill":[{"ability_id":"from_service_)" + hero +
                          R"(","hotkey":"2","condition":"Ignore","fury_threshold":0}],"rules_spend":[]}})",
                      "application/json");
    });
    service.start();
    st.data_dir = dir.str();
    st.service.base_url = service.url();
    st.service.timeouts.request_ms = 3000;
    st.shell = &shell;
    *st.session_ticket.lock() = "ticket";
    *st.hero.lock() = "Tariq";
    *st.hero_settings->write() = default_hero_settings("Tariq");
    register_hero_commands(d);
    register_config_commands(d);
    // Rules saved on this machine, told apart from the service's.
    EXPECT_TRUE(store_rule_config(st.data_dir, {"Helena", "mine", "", {rule("local_helena")}, {}}));
    EXPECT_TRUE(store_rule_config(st.data_dir, {"Meiko", "mine", "", {rule("local_meiko")}, {}}));
  }
  ~SetHeroBehindTheService() override {
    service.release();
    drain();
  }

  // Waits until every network task posted so far has run.
  static void drain() {
    std::promise<void> ran;
    post_to_network_worker([&] { ran.set_value(); });
    ran.get_future().wait();
  }

  CommandResult call(const std::string& hero) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke("set_hero", {{"hero", hero}}, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  std::string first_chill_rule() {
    auto hs = st.hero_settings->read();
    return hs->rules_chill.empty() ? "" : hs->rules_chill[0].ability_id;
  }
  int times_asked(const std::string& hero) {
    std::lock_guard<std::mutex> l(mutex);
    return asked[hero];
  }
  int settings_events(const std::string& hero) {
    int n = 0;
    for (const auto& [name, payload] : shell.events()) {
      if (name == "hero-settings-changed" && payload.value("hero", "") == hero) ++n;
    }
    return n;
  }
  template <class Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
};

TEST_F(SetHeroBehindTheService, SwitchesAtOnceAndTakesTheServiceRulesWhenTheyCome) {
  ASSERT_TRUE(call("Helena").ok);
  // The service has not answered: the hero and this machine's rules are there already.
  EXPECT_EQ(*st.hero.lock(), "Helena");
  EXPECT_EQ(st.hero_settings->read()->hero, "Helena");
  EXPECT_EQ(first_chill_rule(), "local_helena");
  EXPECT_EQ(settings_events("Helena"), 0);

  service.release();
  ASSERT_TRUE(eventually([&] { return first_chill_rule() == "from_service_Helena"; })) << first_chill_rule();
  EXPECT_TRUE(eventually([&] { return settings_events("Helena") == 1; }));
  EXPECT_EQ(times_asked("Helena"), 1);
}

TEST_F(SetHeroBehindTheService, AnAnswerForAHeroLeftMeanwhileIsDropped) {
  ASSERT_TRUE(call("Helena").ok);
  ASSERT_TRUE(eventually([&] { return times_asked("Helena") == 1; }));
  ASSERT_TRUE(call("Meiko").ok);
  EXPECT_EQ(first_chill_rule(), "local_meiko");

  service.release();
  ASSERT_TRUE(eventually([&] { return first_chill_rule() == "from_service_Meiko"; })) << first_chill_rule();
  drain();
  EXPECT_EQ(st.hero_settings->read()->hero, "Meiko");
  EXPECT_EQ(first_chill_rule(), "from_service_Meiko");
  EXPECT_EQ(settings_events("Helena"), 0);
}

TEST_F(SetHeroBehindTheService, RulesChosenBeforeTheAnswerAreKept) {
  ASSERT_TRUE(call("Helena").ok);
  ASSERT_TRUE(eventually([&] { return times_asked("Helena") == 1; }));
  {
    // As a save or a configuration load would leave them.
    auto hs = st.hero_settings->write();
    hs->rules_chill = {rule("edited_by_user")};
    hs->mode = "Spend";
  }
  service.release();
  drain();
  EXPECT_EQ(first_chill_rule(), "edited_by_user");
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
  EXPECT_EQ(settings_events("Helena"), 0);
}

// The page's start-up load of the built-in configuration, answered only after
// the user picked another hero, must not put the old hero's rules under the new one.
TEST_F(SetHeroBehindTheService, AConfigurationLoadOverTakenByASwitchIsNotInstalled) {
  std::promise<CommandResult> loaded;
  d.invoke_async("load_config", {{"hero", "Tariq"}, {"name", ""}}, st,
                 [&](CommandResult r) { loaded.set_value(std::move(r)); });
  ASSERT_TRUE(eventually([&] { return times_asked("Tariq") == 1; }));
  ASSERT_TRUE(call("Helena").ok);
  service.release();
  CommandResult r = loaded.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("came after the switch to another hero"));
  drain();
  EXPECT_EQ(st.hero_settings->read()->hero, "Helena");
  EXPECT_EQ(first_chill_rule(), "from_service_Helena");
}

TEST_F(SetHeroBehindTheService, WithoutATicketTheServiceIsNotAsked) {
  *st.session_ticket.lock() = "";
  ASSERT_TRUE(call("Helena").ok);
  drain();
  EXPECT_EQ(first_chill_rule(), "local_helena");
  EXPECT_EQ(times_asked("Helena"), 0);
}

}  // namespace
}  // namespace quillon
