/*
 * Runs the save_settings command against an HTTP service on loopback and checks its two outcomes
 * apart: whether the rules were kept on this machine ("kept") and what became of the upload
 * ("upload", with "message" as the reason). The first test starts on the fixture's own service and
 * reads the configuration back through other commands. Elsewhere st.service.base_url is pointed at
 * a stand-alone server that records the bodies it gets and answers a chosen status, at one that
 * holds its answer back, or at a port where the connection fails. Throughout, trouble with the
 * upload leaves the command itself successful.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net_fixture.h"
#include "store/rule_store.h"

namespace quillon {
namespace {

using quillon::testing::kOneRule;
using quillon::testing::kTwoRules;
using quillon::testing::LoopbackServer;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;
using ::testing::Not;

struct SaveUpload : NetFixture {
  LoopbackServer peer;
  std::vector<Json> bodies;
  // Read by the handler on the server's thread, so tests change it only between calls, when no
  // request is under way.
  int status = 200;

  SaveUpload() {
    // Routes are set before start(), so no request can come in ahead of its handler. Tests look at
    // bodies only after call() has returned.
    peer.server.Post("/v1/configs", [this](const httplib::Request& req, httplib::Response& res) {
      bodies.push_back(Json::parse(req.body));
      res.status = status;
    });
    peer.start();
  }

  // settingsJson is JSON text inside a string, not a nested object, and the rule constants are
  // spliced in as text. For save({}) extra is null, and args["settingsJson"] turns it into an
  // object.
  CommandResult save(const Json& extra) {
    Json args = extra;
    args["settingsJson"] = std::string(R"({"hero":"Meiko","rules_chill":)") + kTwoRules + R"(,"rules_spend":)" +
                           kOneRule + "}";
    return call("save_settings", args);
  }
};

TEST_F(SaveUpload, UploadsTheHeldRuleSetsUnderTheGivenName) {
  use_ticket(user_ticket);
  auto r = save({{"configName", "raid night"}, {"isPublic", true}});
  ASSERT_TRUE(r.ok) << r.error;
  // Compares the whole object, so an additional key in the answer would fail here too.
  EXPECT_EQ(r.value, (Json{{"kept", true}, {"upload", "published"}, {"message", ""}}));
  EXPECT_THAT(err, HasSubstr("[save_settings] ticket_len=64 name=Some(\"raid night\")"));
  EXPECT_THAT(err, HasSubstr("[save_settings] server returned 201"));
  EXPECT_THAT(err, Not(HasSubstr(user_ticket)));

  auto list = call("list_my_configs", {{"hero", "Meiko"}}).value["configs"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "raid night");
  EXPECT_EQ(list[1]["is_public"], 1);
  // The id goes in as decimal text in the name argument. What comes back under the rule keys is
  // counts, 2 and 1, matching kTwoRules and kOneRule.
  auto loaded = call("load_config", {{"hero", "Meiko"}, {"name", std::to_string(list[1]["id"].get<long long>())}});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value["rules_chill"], 2);
  EXPECT_EQ(loaded.value["rules_spend"], 1);

  // A private upload is uploaded, not published; an empty name is never sent.
  st.service.base_url = peer.url();
  // The ticket is still set, so the missing name alone causes the refusal; the command succeeds
  // all the same.
  r = save({{"configName", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["upload"], "refused");
  EXPECT_EQ(r.value["message"], "Saved on this computer only. Give the configuration a name.");
  EXPECT_TRUE(bodies.empty());
  r = save({{"configName", "solo"}});
  EXPECT_EQ(r.value["upload"], "uploaded");
  // An assertion rather than an expectation, because bodies[0] below needs the element to exist.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["name"], "solo");
  EXPECT_EQ(bodies[0]["hero"], "Meiko");
  EXPECT_EQ(bodies[0]["is_public"], 0);
  EXPECT_EQ(bodies[0]["rules_chill"].size(), 2u);
  EXPECT_EQ(bodies[0]["rules_chill"][0]["ability_id"], "face_breaker");
}

TEST_F(SaveUpload, BuiltInNameIsRefusedOnlyWithATicket) {
  st.service.base_url = peer.url();
  auto r = save({{"configName", "QUILLON"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(err, HasSubstr("ticket_len=0 name=Some(\"QUILLON\")"));
  EXPECT_EQ(*st.hero.lock(), "Meiko");

  // With a ticket the name is not sent, but the save itself holds.
  use_ticket("t");
  const std::string refused = "Saved on this computer only. Cannot save over the quillon config. Choose a different name.";
  *st.hero.lock() = "Tariq";
  // The hero was just moved to Tariq, so finding Meiko afterwards proves that this refused upload
  // still applied its settings, and not that the earlier save left them there.
  r = save({{"configName", "QUILLON"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["upload"], "refused");
  EXPECT_EQ(r.value["message"], refused);
  EXPECT_EQ(*st.hero.lock(), "Meiko");
  r = save({});  // no name means the built-in one
  EXPECT_EQ(r.value["message"], refused);
  EXPECT_THAT(err, HasSubstr("name=None"));
  // Covers all three saves above: neither the one without a ticket nor the two refused ones
  // reached the service.
  EXPECT_TRUE(bodies.empty());
}

TEST_F(SaveUpload, ServiceTroubleNeverFailsTheSave) {
  use_ticket("t");
  st.service.base_url = peer.url();
  // 202 is a success code to HTTP, yet only a status that means stored counts as kept by the
  // service, so the save reports "refused" and not "uploaded".
  status = 202;
  auto r = save({{"configName", "x"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["upload"], "refused");
  EXPECT_EQ(r.value["message"], "Saved on this computer only. The configuration service did not keep it (status 202).");
  EXPECT_THAT(err, HasSubstr("[save_settings] server returned 202"));
  EXPECT_THAT(err, HasSubstr("[save_settings] server rejected save: status=202"));

  status = 500;  // the client reports 400 and above as failures
  r = save({{"configName", "x"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["upload"], "refused");
  EXPECT_EQ(r.value["message"], "Saved on this computer only. The configuration service refused it (status 500).");
  EXPECT_THAT(err, HasSubstr("[save_settings] server POST failed: "));
  EXPECT_THAT(err, HasSubstr("500"));

  // Nothing normally listens on port 1, so the connection itself fails. That gives "offline", as
  // distinct from "refused", where the service did answer.
  st.service.base_url = "http://127.0.0.1:1";
  r = save({{"configName", "x"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["upload"], "offline");
  EXPECT_EQ(r.value["message"], "Saved on this computer only. The configuration service could not be reached.");
  EXPECT_EQ(r.value["kept"], true);
  EXPECT_THAT(err, HasSubstr("[save_settings] server POST failed: "));
  EXPECT_EQ(*st.hero.lock(), "Meiko");
}

TEST_F(SaveUpload, HeroSettingsAreFreeWhileTheUploadIsInFlight) {
  LoopbackServer slow;
  // Set on the server's thread and polled on the test's, hence atomic. It is set before hang(), so
  // once true the upload is known to be in flight.
  std::atomic<bool> arrived{false};
  slow.server.Post("/v1/configs", [&](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    slow.hang();
    res.status = 201;
  });
  slow.start();
  st.service.base_url = slow.url();
  // Far longer than the polling below, so the client does not give up on the held request while
  // the checks run.
  st.service.timeouts.request_ms = 60000;
  use_ticket("t");

  Json args{{"configName", "slow"},
            {"settingsJson", std::string(R"({"hero":"Meiko","rules_chill":)") + kTwoRules + "}"}};
  CommandResult result;
  std::thread saver([&] { result = d.invoke("save_settings", args, st); });
  // Bounded at 2000 waits of 5 ms, about 10 s, so a request that never arrives ends in a failed
  // assertion and not in a hang.
  for (int i = 0; i < 2000 && !arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // While the service holds the upload, a hotkey or another command can write.
  // (Nothing here may wait for the lock: on a fault that would last the whole time-out.)
  bool got_write = false, applied_first = false;
  // The write guard lives only for this if statement, so the settings are free again before the
  // saver is joined and they are read below.
  if (auto w = st.hero_settings->try_write()) {
    got_write = true;
    applied_first = (*w)->hero == "Meiko";
    (*w)->mode = "Spend";
  }
  // Read while the service still withholds its answer; a result here can only come from a store
  // made before the upload finished.
  auto kept = latest_rule_config(st.data_dir, "Meiko");
  slow.release();
  // The assertions wait until after the join: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process. The join also makes result
  // readable here.
  saver.join();

  ASSERT_TRUE(arrived);
  EXPECT_TRUE(got_write);
  EXPECT_TRUE(applied_first);
  ASSERT_TRUE(kept);  // stored on this machine before the upload
  EXPECT_EQ(kept->name, "slow");
  EXPECT_TRUE(result.ok) << result.error;
  // The mode written during the upload survives, so finishing the save does not put its own
  // settings back over later changes.
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
  EXPECT_EQ(*st.hero.lock(), "Meiko");
}

// A save the store could not read back is not reported kept, and the answer says why.
TEST_F(SaveUpload, RulesTheStoreCannotKeepAreToldNotKept) {
  const RuleStoreFileLimit limit(std::size_t{1} << 20);  // met sooner than the real 16 MiB
  // The JSON around the padding takes 106 bytes, so the file starts 194 bytes below the 1048576
  // limit: still readable, but without room for another configuration with three rules.
  const std::string padding((std::size_t{1} << 20) - 300, 'x');
  dir.write("rules/meiko.json", R"({"hero":"Meiko","latest":"pad","configs":[{"name":"pad","saved_at":")" + padding +
                                    R"(","rules_chill":[],"rules_spend":[]}]})");
  auto r = save({{"configName", "raid night"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["kept"], false);
  EXPECT_THAT(r.value["message"].get<std::string>(),
              HasSubstr("could not be written to this computer's disk: The saved configurations of Meiko would pass 1 MiB"));
  // The refused write left the old file as it was, so its configuration is still the latest.
  EXPECT_EQ(latest_rule_config(st.data_dir, "Meiko")->name, "pad");
}

}  // namespace
}  // namespace quillon
