/*
 * Drives the configuration commands by name through call() and checks both the JSON they return
 * and the log text left in err. Requests go over HTTP to the fixture's service, or to a
 * LoopbackServer where a test needs to dictate the answer; st.service.base_url picks between them.
 * use_ticket decides who is asking, and an empty ticket means nobody. Several tests point base_url
 * at an address that does not answer, to pin down which commands then fail and which fall back to
 * rules kept on this machine or shipped with the program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/config_client.h"
#include "net/http_client.h"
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

// Both helpers check that the command succeeded before handing back its payload, so a failing
// setup step shows up where it happens and not in a later count.
struct ConfigClient : NetFixture {
  // Saves a configuration through the command, as the pages do.
  Json save(const std::string& hero, const std::string& name, bool is_public, const char* chill = kTwoRules,
            const char* spend = kOneRule) {
    // The rule sets travel as JSON text inside the arguments, not as nested JSON values.
    auto r = call("save_settings_to_server", {{"hero", hero},
                                              {"name", name},
                                              {"rulesChillJson", chill},
                                              {"rulesSpendJson", spend},
                                              {"isPublic", is_public}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
  Json mine(const std::string& hero) {
    auto r = call("list_my_configs", {{"hero", hero}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.value["configs"];
  }
};

TEST_F(ConfigClient, ListMyWithoutTicketIsOnlyTheBuiltInEntry) {
  auto r = call("list_my_configs", {{"hero", "Meiko"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::parse(R"({"configs":[{"id":4,"name":"quillon","hero":"Meiko","downloads":0,
                                     "is_public":0,"created_at":""}],"set_aside":[]})"));
  // Without a ticket the service is not asked at all, so the built-in entry has to be made
  // locally.
  EXPECT_THAT(err, Not(HasSubstr("fetching")));
  EXPECT_THAT(err, HasSubstr("[list_my] returning 1 configs"));
}

TEST_F(ConfigClient, ListMyPutsBuiltInFirstAndDropsServerEntriesNamedQuillon) {
  use_ticket(user_ticket);
  save("Tariq", "quillon", false);  // the service itself allows the name
  save("Tariq", "Quillon", false);
  save("Tariq", "raid", true);
  save("Meiko", "other hero", false);
  auto list = mine("Tariq");
  // Three of the four saves are for Tariq. Exactly "quillon" is dropped in favour of the built-in
  // entry, while "Quillon" differs in case and stays: built-in, Quillon and raid make 3.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], 4);
  EXPECT_EQ(list[0]["name"], "quillon");
  EXPECT_EQ(list[1]["name"], "Quillon");
  EXPECT_EQ(list[2]["name"], "raid");
  // Saved as the boolean true, listed as the number 1.
  EXPECT_EQ(list[2]["is_public"], 1);
  EXPECT_THAT(err, HasSubstr("[list_my] fetching user configs from " + http.url() + "/v1/configs/mine?hero=Tariq"));
  EXPECT_THAT(err, HasSubstr("[list_my] returning 3 configs"));
  // The log may show the address asked, but not the ticket sent with it.
  EXPECT_THAT(err, Not(HasSubstr(user_ticket)));
}

TEST_F(ConfigClient, ListMyForAllInAnyCaseAsksWithoutQuery) {
  use_ticket(user_ticket);
  save("Tariq", "a", false);
  save("Meiko", "b", false);
  auto list = mine("ALL");
  // One entry for each of the two heroes plus the built-in one.
  EXPECT_EQ(list.size(), 3u);
  // The newline right after the path proves that no hero query was added.
  EXPECT_THAT(err, HasSubstr("from " + http.url() + "/v1/configs/mine\n"));
}

TEST_F(ConfigClient, ListMyDegradesSilentlyWhenTheServiceFails) {
  use_ticket("not-a-ticket");  // 401
  // mine() also checks for success, so a refused ticket shortens the list to the built-in entry
  // without failing the command. The unreachable service below must behave the same way.
  EXPECT_EQ(mine("Tariq").size(), 1u);
  st.service.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(mine("Tariq").size(), 1u);
}

TEST_F(ConfigClient, PublicListIsPassedThroughAndDegradesToEmpty) {
  use_ticket(user_ticket);
  save("Tariq", "shared", true);
  save("Tariq", "private", false);
  // The public list needs no ticket, and the private save must not appear in it.
  use_ticket("");
  auto r = call("list_public_configs", {{"hero", "Tariq"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value["configs"].size(), 1u);
  EXPECT_EQ(r.value["configs"][0]["name"], "shared");
  EXPECT_EQ(r.value["configs"][0]["global_name"], "Ada");
  EXPECT_THAT(err, HasSubstr("[list_public_configs] url=" + http.url() + "/v1/configs?hero=Tariq"));

  st.service.base_url = "http://127.0.0.1:1";
  r = call("list_public_configs", {{"hero", "Tariq"}});
  ASSERT_TRUE(r.ok);
  // An unreachable service still gives a successful, empty list; the error is told only in the
  // log.
  EXPECT_EQ(r.value, Json::parse(R"({"configs":[]})"));
  EXPECT_THAT(err, HasSubstr("[list_public_configs] Network error: "));
}

TEST_F(ConfigClient, DefaultLoadNeverSendsTheTicket) {
  // A ticket on a default load would be refused by this peer.
  LoopbackServer strict;
  strict.server.Get("/v1/configs/default/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("X-Ticket")) {
      res.status = 400;
      return;
    }
    res.set_content(R"({"config":{"rules_chill":)" + std::string(kTwoRules) + R"(,"name":"quillon"}})",
                    "application/json");
  });
  strict.start();
  st.service.base_url = strict.url();
  for (const std::string& ticket : {std::string(), user_ticket}) {
    use_ticket(ticket);
    // An empty name and exactly "quillon" both ask for the hero's default configuration.
    for (const char* name : {"", "quillon"}) {
      auto r = call("load_config", {{"hero", "Tariq"}, {"name", name}});
      ASSERT_TRUE(r.ok) << r.error;
      // Two rules show that this peer answered: the shipped Tariq set, used when the service has
      // no default, holds four.
      EXPECT_EQ(r.value["rules_chill"], 2);
      EXPECT_EQ(r.value["rules_spend"], 0);  // absent set
      EXPECT_EQ(r.value["hero"], "Tariq");   // absent hero keeps the argument
      EXPECT_EQ(r.value["label"], "quillon");
    }
  }
}

TEST_F(ConfigClient, LoadByIdReplacesRulesAndHeroButKeepsMode) {
  use_ticket(user_ticket);
  save("Meiko", "mine", false);
  // Index 0 is the built-in entry, so the saved one is at 1. Its numeric id is then passed as text
  // in the name argument.
  const Json id = mine("Meiko")[1]["id"];
  // Mode and burst sequence are not part of the saved configuration, so they are set beforehand to
  // show that loading leaves them alone.
  st.hero_settings->write()->mode = "Spend";
  st.hero_settings->write()->burst_sequence = {"1", "2"};
  auto r = call("load_config", {{"hero", "Tariq"}, {"name", std::to_string(id.get<long long>())}});
  ASSERT_TRUE(r.ok) << r.error;
  // The command was asked for Tariq, but the hero stored with the configuration wins.
  EXPECT_EQ(r.value["hero"], "Meiko");
  EXPECT_EQ(r.value["label"], "mine");
  EXPECT_EQ(r.value["rules_chill"], 2);
  EXPECT_EQ(r.value["rules_spend"], 1);
  // "Spend" shows the spend set.
  EXPECT_EQ(r.value["rules_display"],
            Json::parse(R"([{"ability_id":"war_cry","hotkey":"3","active_conditions":0}])"));
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->hero, "Meiko");
  EXPECT_EQ(hs->mode, "Spend");
  EXPECT_EQ(hs->rules_chill.size(), 2u);
  EXPECT_EQ(hs->burst_sequence.size(), 2u);
  // Only the hero inside hero_settings follows the load; the separately kept current hero does
  // not.
  EXPECT_EQ(*st.hero.lock(), "Tariq");
  EXPECT_THAT(err, HasSubstr("[load_config] CALLED hero=Tariq name="));
  EXPECT_THAT(err, HasSubstr("[load_config] loaded from server: Meiko chill=2 spend=1"));
}

TEST_F(ConfigClient, DisplayFollowsSpendOnlyForExactlySpend) {
  use_ticket(user_ticket);
  save("Meiko", "mine", false);
  const std::string id = std::to_string(mine("Meiko")[1]["id"].get<long long>());
  // The comparison is case-sensitive, so "spend" and "SPEND" show the chill set as well. The sizes
  // tell the sets apart: two chill rules against one spend rule.
  for (const char* mode : {"Chill", "spend", "SPEND", ""}) {
    st.hero_settings->write()->mode = mode;
    auto r = call("load_config", {{"hero", "Meiko"}, {"name", id}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value["rules_display"].size(), 2u) << mode;
    EXPECT_EQ(r.value["rules_display"][1], Json::parse(R"({"ability_id":"leap_smash","hotkey":"2","active_conditions":1})"));
  }
}

TEST_F(ConfigClient, LoadConfigErrors) {
  // A capitalised built-in name is an ordinary named load: it needs a ticket.
  auto r = call("load_config", {{"hero", "Tariq"}, {"name", "Quillon"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Not authenticated");
  // A missing ticket is returned as an error without a FAIL line in the log, unlike the failed
  // request below.
  EXPECT_THAT(err, Not(HasSubstr("FAIL")));

  use_ticket(user_ticket);
  r = call("load_config", {{"hero", "Tariq"}, {"name", "Quillon"}});  // not an id: 404 from the service
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("Network error: "));
  EXPECT_THAT(r.error, HasSubstr("404"));
  EXPECT_THAT(err, HasSubstr("[load_config] FAIL Network error: "));

  // Someone else's private configuration is not found either.
  use_ticket(other_ticket);
  save("Tariq", "bob's", false);
  // The id has to be read while the other user's ticket is set, because the list shows only the
  // asker's own entries. The first user then tries it and gets the same 404 as for an id that does
  // not exist.
  const std::string bobs = std::to_string(mine("Tariq")[1]["id"].get<long long>());
  use_ticket(user_ticket);
  r = call("load_config", {{"hero", "Tariq"}, {"name", bobs}});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("404"));

  st.service.base_url = "http://127.0.0.1:1";
  r = call("load_config", {{"hero", "Nobody"}, {"name", ""}});  // no shipped rules to fall back on
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("Network error: "));
}

TEST_F(ConfigClient, LoadConfigRejectsOddAnswers) {
  LoopbackServer odd;
  // One route serves all the odd answers and picks between them by the hero name captured from the
  // path.
  odd.server.Get("/v1/configs/default/(.+)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string hero = req.matches[1];
    if (hero == "Moved") {
      res.status = 302;
      res.set_header("Location", "/elsewhere");
    } else if (hero == "Text") {
      res.set_content("not json", "text/plain");
    } else if (hero == "NoConfig") {
      res.set_content(R"({"configs":[]})", "application/json");
    } else {
      res.set_content(R"({"config":{"rules_chill":[{"bad":1}],"rules_spend":)" + std::string(kOneRule) +
                          R"(,"hero":7}})",
                      "application/json");
    }
  });
  odd.start();
  st.service.base_url = odd.url();
  // The hero names are invented on purpose: a hero with shipped rules could be loaded from those,
  // which would hide the error under test.
  auto load = [&](const char* hero) { return call("load_config", {{"hero", hero}, {"name", ""}}); };

  auto r = load("Moved");  // redirects are not followed
  EXPECT_EQ(r.error, "Server returned 302");
  EXPECT_THAT(err, HasSubstr("[load_config] FAIL Server returned 302"));
  r = load("Text");
  EXPECT_FALSE(r.ok);
  // The caller gets the bare parser message; the "parse json" prefix is only in the log.
  EXPECT_THAT(err, HasSubstr("[load_config] FAIL parse json: " + r.error));
  r = load("NoConfig");
  EXPECT_EQ(r.error, "Missing config in response");
  EXPECT_THAT(err, HasSubstr("[load_config] FAIL missing config key"));
  r = load("Bad");
  // A broken rule set does not fail the load. The chill list ends up with 0 rules while the valid
  // spend list beside it still gives 1.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["hero"], "Bad");  // a non-text hero is ignored
  EXPECT_EQ(r.value["rules_chill"], 0);
  EXPECT_EQ(r.value["rules_spend"], 1);
}

TEST_F(ConfigClient, HostileNamesStayOneSegment) {
  const std::string hostile = "../x?y=z#";
  use_ticket(admin_ticket);
  // Saved under the name "default" with the admin ticket, it becomes what a load with an empty
  // name finds for this hero, even without a ticket.
  save(hostile, "default", false);
  use_ticket("");
  auto r = call("load_config", {{"hero", hostile}, {"name", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["hero"], hostile);
  EXPECT_EQ(r.value["rules_chill"], 2);

  use_ticket(user_ticket);
  save(hostile, "n", false);
  save("x", "n", false);
  auto list = mine(hostile);
  // The built-in entry and the hero's own "n". The entry saved for plain "x" must not slip in
  // through a name that was cut or resolved as a path.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["hero"], hostile);
  // Dots are legal in a URL segment and stay. With the slash escaped they can no longer act as a
  // step to the parent path.
  EXPECT_EQ(url_escape(hostile), "..%2Fx%3Fy%3Dz%23");

  // An id with a path in it cannot reach another route.
  r = call("delete_my_config", {{"hero", "x"}, {"configId", "../mine"}});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("404"));
  // Two saves under this ticket plus the built-in entry: the refused delete removed nothing, and
  // the default saved under the admin ticket is not listed here.
  EXPECT_EQ(mine("all").size(), 3u);
}

TEST_F(ConfigClient, SaveToServerSendsIsPublicAsNumberAndParsesRuleTexts) {
  LoopbackServer peer;
  std::vector<Json> bodies;
  std::vector<std::string> tickets;
  int status = 201;
  // The handler reads status by reference, so later steps change the answer without starting
  // another server.
  peer.server.Post("/v1/configs", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(Json::parse(req.body));
    tickets.push_back(req.get_header_value("X-Ticket"));
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    res.status = status;
  });
  peer.start();
  st.service.base_url = peer.url();

  auto r = call("save_settings_to_server", {{"hero", "Tariq"}, {"name", "n"}, {"rulesChillJson", kOneRule},
                                            {"rulesSpendJson", "{broken"}, {"isPublic", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Not authenticated");
  // The ticket is checked before anything is sent, and the broken spend text does not change which
  // error comes back.
  EXPECT_TRUE(bodies.empty());

  use_ticket("t-123");
  // Both 201 and 200 count as saved. The 204 further down does not, although it is also in the 2xx
  // range.
  for (int s : {201, 200}) {
    status = s;
    r = call("save_settings_to_server", {{"hero", "Tariq"}, {"name", "n"}, {"rulesChillJson", "{\"any\":[1]}"},
                                         {"rulesSpendJson", "{broken"}, {"isPublic", true}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, Json::parse(R"({"ok":true})"));
  }
  ASSERT_EQ(bodies.size(), 2u);
  // Comparing with 1 alone would not state the type, so this pins that the boolean argument leaves
  // as a JSON integer.
  EXPECT_TRUE(bodies[0]["is_public"].is_number_integer());
  EXPECT_EQ(bodies[0]["is_public"], 1);
  EXPECT_EQ(bodies[0]["rules_chill"], Json::parse("{\"any\":[1]}"));  // valid JSON goes unchanged
  // Text that does not parse is sent as null, and the command still reports success.
  EXPECT_TRUE(bodies[0]["rules_spend"].is_null());
  EXPECT_EQ(tickets[0], "t-123");
  EXPECT_THAT(err, HasSubstr("[save_to_server] hero=Tariq name=n public=true"));

  status = 204;
  r = call("save_settings_to_server", {{"hero", "Tariq"}, {"name", "n"}, {"rulesChillJson", "[]"},
                                       {"rulesSpendJson", "[]"}, {"isPublic", false}});
  EXPECT_EQ(r.error, "Server returned 204");
  // back() is the body of the 204 request: it did reach the peer, and only the status made the
  // command fail.
  EXPECT_EQ(bodies.back()["is_public"], 0);
}

TEST_F(ConfigClient, PublishErrorsAndSuccess) {
  auto publish = [&] {
    return call("share_config_publish",
                {{"name", "n"}, {"hero", "Tariq"}, {"rulesChillJson", kTwoRules}, {"rulesSpendJson", kOneRule}});
  };
  auto r = publish();
  EXPECT_EQ(r.error, "Not authenticated \xE2\x80\x94 no ticket");

  use_ticket(user_ticket);
  r = publish();
  ASSERT_TRUE(r.ok) << r.error;  // 201 created
  r = publish();
  ASSERT_TRUE(r.ok) << r.error;  // 200 replaced
  EXPECT_THAT(err, HasSubstr("[publish_config]"));
  EXPECT_THAT(err, HasSubstr("Tariq"));
  // Not even the first eight characters of the ticket may appear in the log.
  EXPECT_THAT(err, Not(HasSubstr(user_ticket.substr(0, 8))));
  use_ticket("");
  r = call("list_public_configs", {{"hero", "tariq"}});
  // Publishing twice leaves one entry, since the second replaced the first. It is public although
  // no isPublic argument was passed, and lower-case "tariq" finds what was published for "Tariq".
  ASSERT_EQ(r.value["configs"].size(), 1u);

  LoopbackServer peer;
  peer.server.Post("/v1/configs", [](const httplib::Request&, httplib::Response& res) {
    res.status = 202;
    res.set_content("queued", "text/plain");
  });
  peer.start();
  st.service.base_url = peer.url();
  use_ticket(user_ticket);
  r = publish();
  // A status other than 200 or 201 becomes an error that carries the response body after the code.
  EXPECT_EQ(r.error, "Server returned 202: queued");
  EXPECT_THAT(err, HasSubstr("[share_config_publish] FAILED 202: queued"));

  st.service.base_url = "http://127.0.0.1:1";
  r = publish();
  EXPECT_THAT(r.error, HasSubstr("Network error: "));
  EXPECT_THAT(err, HasSubstr("[share_config_publish] NETWORK ERROR: "));
}

TEST_F(ConfigClient, DeleteOnlyTheOwnersConfiguration) {
  // The hero argument plays no part when a service entry is deleted; the id and the ticket decide.
  auto del = [&](const std::string& id) { return call("delete_my_config", {{"hero", "ignored"}, {"configId", id}}); };
  EXPECT_EQ(del("1").error, "Not authenticated");
  use_ticket(user_ticket);
  save("Tariq", "keep", false);
  save("Tariq", "drop", false);
  auto list = mine("Tariq");
  // Entries follow the built-in one in the order they were saved here, so "keep" is at 1 and
  // "drop" at 2.
  const std::string drop = std::to_string(list[2]["id"].get<long long>());
  use_ticket(other_ticket);
  // A valid ticket is not enough: another user's delete is refused, and the owner can still delete
  // the entry afterwards.
  EXPECT_THAT(del(drop).error, HasSubstr("Network error: "));
  use_ticket(user_ticket);
  auto r = del(drop);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json::parse(R"({"ok":true})"));
  list = mine("Tariq");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "keep");
}

TEST_F(ConfigClient, ConfigsSavedOnThisMachineAreDeletedWithoutATicket) {
  // Written straight into the rule store, with empty chill and spend lists, so neither a ticket
  // nor the service is involved.
  ASSERT_TRUE(store_rule_config(st.data_dir, {"Tariq", "raid", "2024-05-01T18:30:00Z", {}, {}}));
  ASSERT_TRUE(store_rule_config(st.data_dir, {"Tariq", "solo", "2024-05-01T18:30:00Z", {}, {}}));
  auto list = mine("Tariq");
  ASSERT_EQ(list.size(), 3u);
  // The id goes back exactly as it was listed. For a local entry it is made of "local", the
  // lower-case hero and the name, as the last delete spells out.
  auto r = call("delete_my_config", {{"hero", "Tariq"}, {"configId", list[1]["id"]}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json::parse(R"({"ok":true})"));
  list = mine("Tariq");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "solo");
  // raid is already gone, so deleting it again is an error and not a silent success.
  r = call("delete_my_config", {{"hero", "Tariq"}, {"configId", "local:tariq:raid"}});
  EXPECT_EQ(r.error, "No saved configuration local:tariq:raid");
}

TEST_F(ConfigClient, TheListNamesDamagedFilesThatWereSetAside) {
  dir.write("rules/tariq.json", "{ half written");
  // Storing finds the damaged file, moves it aside under a new name and starts a fresh one. That
  // is why the list below shows the set-aside file and also two configurations, the built-in one
  // and raid.
  ASSERT_TRUE(store_rule_config(st.data_dir, {"Tariq", "raid", "2024-05-01T18:30:00Z", {}, {}}));
  auto r = call("list_my_configs", {{"hero", "Tariq"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value["set_aside"].size(), 1u);
  EXPECT_THAT(r.value["set_aside"][0].get<std::string>(), HasSubstr(dir.str() + "/rules/tariq.json.unreadable-"));
  EXPECT_EQ(r.value["configs"].size(), 2u);
  // The report is per hero, so Tariq's damaged file is not mentioned for Meiko.
  EXPECT_EQ(call("list_my_configs", {{"hero", "Meiko"}}).value["set_aside"], Json::array());

  // A damaged file is set aside when the list finds it, so it is told before any save.
  dir.write("rules/meiko.json", "[]");
  // An empty array is valid JSON but not the shape the store expects, so it is treated as damaged
  // too.
  r = call("list_my_configs", {{"hero", "Meiko"}});
  ASSERT_EQ(r.value["set_aside"].size(), 1u);
  EXPECT_THAT(r.value["set_aside"][0].get<std::string>(), HasSubstr(dir.str() + "/rules/meiko.json.unreadable-"));
  EXPECT_FALSE(dir.exists("rules/meiko.json"));
}

TEST_F(ConfigClient, SeedUploadsOnlyHeroesWithADefaultFile) {
  EXPECT_EQ(call("seed_all_defaults").error, "Not authenticated");
  use_ticket(admin_ticket);
  // Each set is given under two keys to show which one counts: a filled rules_st beside an empty
  // rules_chill, and a null rules_aoe beside a filled rules_spend.
  dir.write("configs/tariq.json", std::string(R"({"rules_st":)") + kTwoRules + R"(,"rules_chill":[],"rules_aoe":null,)" +
                                      R"("rules_spend":)" + kOneRule + "}");
  dir.write("configs/meiko.json", "not json");
  auto r = call("seed_all_defaults");
  ASSERT_TRUE(r.ok) << r.error;
  // Meiko's file cannot be parsed, so that hero is passed over and does not show up in the
  // results, not even as a failure.
  EXPECT_EQ(r.value, Json::parse(R"({"results":["Tariq:201"]})"));
  EXPECT_THAT(err, HasSubstr("[seed] uploading Tariq default config"));
  EXPECT_THAT(err, HasSubstr("[seed] Tariq \xE2\x86\x92 201"));

  // Reads the uploaded default back through the service to see which keys were sent.
  auto hs = build_hero_settings(st.service, "Tariq", admin_ticket, {st.data_dir, ""});
  EXPECT_EQ(hs.rules_chill.size(), 2u);  // rules_st wins
  EXPECT_EQ(hs.rules_spend.size(), 1u);  // null rules_aoe falls back

  dir.write("configs/elarion.json", R"({"rules_chill":[{"bad":true}]})");
  r = call("seed_all_defaults");  // the service refuses the broken rules
  // Tariq's default already exists, so it is replaced with 200 this time and not created with 201.
  // A refused upload is noted for its hero and does not fail the command.
  EXPECT_EQ(r.value, Json::parse(R"({"results":["Tariq:200","Elarion:FAIL"]})"));
  EXPECT_THAT(err, HasSubstr("[seed] Elarion \xE2\x86\x92 FAIL: "));
}

TEST_F(ConfigClient, BuildHeroSettingsFromServiceElseFromThisMachine) {
  use_ticket(admin_ticket);
  save("Elarion", "default", false);
  st.service.timeouts.request_ms = 3000;
  // One chill rule and no spend rule, a pair of counts that neither the service's copy nor the
  // shipped set has, so it identifies rules saved on this machine.
  ASSERT_TRUE(store_rule_config(st.data_dir, {"Helena", "mine", "", {PriorityRule{}}, {}}));
  const LocalRuleFolders local{st.data_dir, ""};

  ::testing::internal::CaptureStderr();
  // These are direct calls, not commands, so stderr is captured by hand around them and stored in
  // err for the checks below.
  HeroSettings from_server = build_hero_settings(st.service, "elarion", user_ticket, local);
  HeroSettings no_ticket = build_hero_settings(st.service, "elarion", "", local);
  HeroSettings lower = build_hero_settings(st.service, "helena", "", local);
  HeroSettings missing = build_hero_settings(st.service, "Helena", user_ticket, local);
  HeroSettings nothing = build_hero_settings(st.service, "Nobody", user_ticket, local);
  // A copy is changed, so st.service keeps its working address.
  ServiceSettings down = st.service;
  down.base_url = "http://127.0.0.1:1";
  HeroSettings unreachable = build_hero_settings(down, "Helena", user_ticket, local);
  err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(from_server.hero, "elarion");  // no case fix on the service path
  EXPECT_EQ(from_server.mode, "Chill");
  // The chill count tells the source: 2 from the service, 4 from the shipped defaults, 1 saved on
  // this machine.
  EXPECT_EQ(from_server.rules_chill.size(), 2u);
  EXPECT_EQ(from_server.rules_spend.size(), 1u);
  // Without a ticket the shipped defaults are used, and the hero name takes their spelling
  // although "elarion" was asked for.
  EXPECT_EQ(no_ticket.hero, "Elarion");
  EXPECT_EQ(no_ticket.rules_chill.size(), 4u);  // shipped defaults
  // No default on the service, or no service: the rules saved on this machine.
  for (const HeroSettings* hs : {&lower, &missing, &unreachable}) {
    EXPECT_EQ(hs->rules_chill.size(), 1u) << hs->hero;
    EXPECT_TRUE(hs->rules_spend.empty()) << hs->hero;
  }
  EXPECT_EQ(lower.hero, "helena");
  EXPECT_EQ(missing.hero, "Helena");
  // A hero with no default on the service and no rules here gets empty settings, not an error.
  EXPECT_TRUE(nothing.rules_chill.empty());
  EXPECT_THAT(err, HasSubstr("[settings] fetching default config from server: " + http.url() +
                             "/v1/configs/default/elarion hero=elarion"));
  EXPECT_THAT(err, HasSubstr("[settings] loaded from server: elarion chill=2 spend=1"));
  EXPECT_THAT(err, HasSubstr("[settings] server fetch failed: "));  // 404 for Helena
  EXPECT_THAT(err, HasSubstr("[settings] no server config, using the rules saved as 'mine' for Helena chill=1 spend=0"));
  EXPECT_THAT(err, HasSubstr("[settings] no server config, using empty defaults for Nobody"));
  EXPECT_THAT(err, Not(HasSubstr(user_ticket)));
}

TEST_F(ConfigClient, ConfigsSavedOnThisMachineAreListedAndLoadedWithoutTheService) {
  // The hero and rules go inside the settings text, while extra carries the optional configName
  // argument.
  auto save_settings = [&](const std::string& hero, const Json& extra) {
    Json args = extra;
    args["settingsJson"] = R"({"hero":")" + hero + R"(","rules_chill":)" + kTwoRules + R"(,"rules_spend":)" +
                           kOneRule + "}";
    auto r = call("save_settings", args);
    EXPECT_TRUE(r.ok) << r.error;
  };
  save_settings("Tariq", {{"configName", "raid night"}});
  save_settings("Tariq", Json::object());  // kept as the built-in name, which lists only once
  save_settings("Meiko", {{"configName", "../odd/name"}});

  auto list = mine("tariq");
  // Asked in lower case, the list still finds Tariq's saves. Two were made, but the unnamed one
  // shares the built-in name, so only "raid night" joins the built-in entry.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 4);
  EXPECT_EQ(list[1]["name"], "raid night");
  EXPECT_EQ(list[1]["hero"], "Tariq");
  EXPECT_EQ(list[1]["local"], true);
  EXPECT_EQ(list[1]["is_public"], 0);
  EXPECT_THAT(err, Not(HasSubstr("fetching")));
  // The built-in entry, "raid night" and Meiko's oddly named one.
  ASSERT_EQ(mine("All").size(), 3u);

  // Loadable by the id it was listed with, without a ticket.
  st.hero_settings->write()->rules_chill.clear();
  st.hero_settings->write()->mode = "Spend";
  const std::string odd_id = mine("Meiko")[1]["id"].get<std::string>();
  auto r = call("load_config", {{"hero", "Meiko"}, {"name", odd_id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["hero"], "Meiko");
  // A name with dots and slashes comes back whole through its listed id.
  EXPECT_EQ(r.value["label"], "../odd/name");
  EXPECT_EQ(r.value["rules_chill"], 2);
  EXPECT_EQ(r.value["rules_display"], Json::parse(R"([{"ability_id":"war_cry","hotkey":"3","active_conditions":0}])"));
  // The chill rules were cleared before the load, so these two must have come from the saved
  // configuration.
  EXPECT_EQ(st.hero_settings->read()->rules_chill.size(), 2u);
  EXPECT_THAT(err, HasSubstr("[load_config] loaded from this machine: Meiko chill=2 spend=1"));

  r = call("load_config", {{"hero", "Meiko"}, {"name", "local:meiko:gone"}});
  EXPECT_EQ(r.error, "No saved configuration local:meiko:gone");

  // The configuration the pages load at start is the one saved last here, even an unnamed one.
  *st.hero.lock() = "Tariq";
  // Meiko's configuration was saved later, but the current hero is Tariq, so the answer is Tariq's
  // latest save: the unnamed one, kept as "quillon".
  EXPECT_EQ(call("load_last_config").value, Json::parse(R"({"hero":"Tariq","name":"local:tariq:quillon"})"));
  r = call("load_config", {{"hero", "Tariq"}, {"name", "local:tariq:quillon"}});
  ASSERT_TRUE(r.ok) << r.error;
  // The "local:" id selects the save on this machine. The shipped Tariq default would have given
  // 4.
  EXPECT_EQ(r.value["rules_chill"], 2);

  // A ticket whose service cannot answer still lists them; one that answers lists its own.
  use_ticket(user_ticket);
  st.service.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(mine("Tariq").size(), 2u);
  st.service.base_url = http.url();
  save("Tariq", "on the service", false);
  list = mine("Tariq");
  // Once the service answers, its entries take the place of the local ones: "raid night" is gone
  // from the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "on the service");
}

TEST_F(ConfigClient, BuiltInLoadFallsBackToTheShippedFileWhenTheServiceCannotAnswer) {
  LoopbackServer no_default;
  no_default.server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  no_default.start();
  // Only rules_st is given, so this copy yields two chill rules and no spend rules.
  dir.write("configs/mara.json", std::string(R"({"rules_st":)") + kTwoRules + "}");
  st.hero_settings->write()->mode = "Spend";
  struct Case {
    // The url decides how the service fails; chill and spend are the rule counts expected from the
    // fallback.
    std::string url, hero;
    int chill, spend;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1", "Tariq", 4, 4},  // unreachable: the built-in copy
      {no_default.url(), "Tariq", 4, 4},       // no default on the service
      {no_default.url(), "Mara", 2, 0},        // the data folder's copy comes first
  };
  for (const Case& c : cases) {
    st.service.base_url = c.url;
    for (const char* name : {"", "quillon"}) {
      auto r = call("load_config", {{"hero", c.hero}, {"name", name}});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value["hero"], c.hero);
      EXPECT_EQ(r.value["label"], "quillon");
      EXPECT_EQ(r.value["rules_chill"], c.chill);
      EXPECT_EQ(r.value["rules_spend"], c.spend);
      // The mode is "Spend", so the display follows the spend set: 4 entries for Tariq and none
      // for Mara.
      EXPECT_EQ(r.value["rules_display"].size(), static_cast<std::size_t>(c.spend));
      // The failed request is logged although the command succeeds from the shipped rules.
      EXPECT_THAT(err, HasSubstr("[load_config] FAIL "));
      EXPECT_THAT(err, HasSubstr("[load_config] loaded from shipped defaults "));
    }
  }
  // Mode survives all six loads, while the hero is the one from the last case.
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
  EXPECT_EQ(st.hero_settings->read()->hero, "Mara");
}

TEST_F(ConfigClient, HungServerEndsInATimeOutNotAFrozenCommand) {
  LoopbackServer hung;
  // The handler blocks until release(), so only the client's own limit of 300 ms can end the
  // request.
  hung.server.Get(".*", [&](const httplib::Request&, httplib::Response&) { hung.hang(); });
  hung.start();
  st.service.base_url = hung.url();
  st.service.timeouts.request_ms = 300;
  // Nobody has no shipped rules, so the time-out comes back as an error and is not covered by a
  // fallback.
  auto r = call("load_config", {{"hero", "Nobody"}, {"name", ""}});
  // Unblocks the handler before the checks, so its server thread can finish.
  hung.release();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("Network error: "));
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_THAT(r.error, HasSubstr("imed out"));
}

TEST_F(ConfigClient, SmallCommands) {
  EXPECT_EQ(call("list_configs", {{"hero", "Tariq"}}).value, Json::array());
  *st.hero.lock() = "Rime";
  // Nothing was saved on this machine, so the answer is the current hero with the built-in name.
  EXPECT_EQ(call("load_last_config").value, Json::parse(R"({"hero":"Rime","name":"quillon"})"));
  auto r = call("save_last_config", {{"hero", "Rime"}, {"name", "x"}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // save_last_config succeeds but does not change this answer, which comes from what was actually
  // saved here.
  EXPECT_EQ(call("load_last_config").value["name"], "quillon");
}

}  // namespace
}  // namespace quillon
