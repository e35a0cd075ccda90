// The configuration commands against a service that misbehaves on purpose:
// answers nested without end, paths smuggled in values, answers that never come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "net/config_client.h"
#include "net_fixture.h"

namespace quillon {
namespace {

using quillon::testing::kOneRule;
using quillon::testing::LoopbackServer;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;

// The brackets balance, deep_array(2) being [[]], so the text is valid JSON and its depth is the
// only ground for refusing it.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A peer of our own that records every request it gets.
struct HostileService : NetFixture {
  // Separate from the fixture's own http server, which keeps running. Commands reach this one only
  // after start_peer() has changed base_url.
  LoopbackServer peer;
  // Guards requests, which the server's handler threads append to while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> requests;  // "METHOD target"

  void record(const httplib::Request& req) {
    // The target is the path as it was sent, still percent-encoded. The decoded path would not
    // show whether a slash had been escaped.
    std::lock_guard<std::mutex> l(mutex);
    requests.push_back(req.method + " " + req.target);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> l(mutex);
    return requests;
  }
  // Install the routes first. The URL is read after start() because the port is known only once
  // the socket is bound.
  void start_peer() {
    peer.start();
    st.service.base_url = peer.url();
  }
  // Writes one file per hero under the data directory, with the hero's name in lower case and a
  // single chill rule, so that seeding has something to send for each of them.
  void seed_files_for_every_hero() {
    for (const char* hero : kSeededHeroes) {
      std::string lower = hero;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      dir.write("configs/" + lower + ".json", std::string(R"({"rules_chill":)") + kOneRule + "}");
    }
  }
};

TEST_F(HostileService, DeeplyNestedAnswersAndRuleTextsAreRefusedNotCrashedOn) {
  // At 100000 levels, a parser that recurses once per level without a limit would be likely to
  // exhaust the stack, which would end the whole test program rather than fail one check.
  const std::string deep = R"({"configs": )" + deep_array(100000) + "}";
  peer.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(deep, "application/json");
  });
  peer.server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 201;
  });
  start_peer();
  use_ticket(user_ticket);

  auto r = call("list_public_configs", {{"hero", "Tariq"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kJsonTooDeep);

  // Unlike the public list, this command still succeeds when the service's answer is unusable, and
  // the answer adds nothing to the list.
  r = call("list_my_configs", {{"hero", "Tariq"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["configs"].size(), 1u);  // only the built-in entry

  r = call("load_config", {{"hero", "Tariq"}, {"name", "7"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kJsonTooDeep);

  // Here the nesting sits inside a string argument, so it shows only when the command parses the
  // rule text. The POST route would answer 201, so a missing check could not hide behind a refusal
  // by the service.
  const std::string deep_rules = deep_array(100000);
  for (const char* command : {"save_settings_to_server", "share_config_publish"}) {
    r = call(command, {{"hero", "Tariq"},
                       {"name", "deep"},
                       {"rulesChillJson", deep_rules},
                       {"rulesSpendJson", kOneRule},
                       {"isPublic", false}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.error, kJsonTooDeep) << command;
  }
  // The earlier list and load calls may have sent GETs. A POST here would mean that rules left the
  // program before their depth was checked.
  for (const std::string& request : seen()) EXPECT_THAT(request, ::testing::StartsWith("GET ")) << "nothing uploaded";
}

TEST_F(HostileService, ValuesThatWouldChangeThePathAreRefusedBeforeSending) {
  peer.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(R"({"config":{"rules_chill":[],"rules_spend":[]}})", "application/json");
  });
  peer.server.Delete(".*", [&](const httplib::Request& req, httplib::Response&) { record(req); });
  start_peer();
  use_ticket(user_ticket);

  // As path segments, "." and ".." are removed when a URL is normalised, so /v1/configs/.. would
  // become /v1/. An empty id would leave the path of the whole collection.
  for (const char* id : {"", ".", ".."}) {
    auto r = call("delete_my_config", {{"hero", "Tariq"}, {"configId", id}});
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.error, std::string("Invalid configuration id: \"") + id + "\"");
    if (std::string(id).empty()) continue;  // an empty name is the default load
    r = call("load_config", {{"hero", "Tariq"}, {"name", id}});
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.error, std::string("Invalid configuration id: \"") + id + "\"");
  }
  for (const char* hero : {"", ".", ".."}) {
    auto r = call("load_config", {{"hero", hero}, {"name", ""}});
    EXPECT_FALSE(r.ok) << hero;
    EXPECT_EQ(r.error, std::string("Invalid hero name: \"") + hero + "\"");
  }
  ::testing::internal::CaptureStderr();
  // This call takes no route through call(), hence its own capture of standard error. It has no
  // failure result: even for an unusable hero name it returns settings that carry the name.
  HeroSettings hs = build_hero_settings(st.service, "..", user_ticket, {st.data_dir, st.resource_dir});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(hs.hero, "..");
  // Has to come before the accepted calls below, which do reach the peer.
  EXPECT_TRUE(seen().empty());

  // Dots inside a longer value are ordinary characters, slashes are encoded.
  EXPECT_TRUE(call("delete_my_config", {{"hero", "Tariq"}, {"configId", "..."}}).ok);
  // The encoded slash keeps "../x" a single segment, ..%2Fx, so its dots no longer name a parent
  // directory.
  EXPECT_TRUE(call("delete_my_config", {{"hero", "Tariq"}, {"configId", "../x"}}).ok);
  EXPECT_TRUE(call("load_config", {{"hero", "Tariq"}, {"name", ".hidden"}}).ok);
  EXPECT_EQ(seen(), (std::vector<std::string>{"DELETE /v1/configs/...", "DELETE /v1/configs/..%2Fx",
                                              "GET /v1/configs/.hidden"}));
}

TEST_F(HostileService, SeedStopsAtTheFirstServiceThatNeverAnswers) {
  peer.server.Post(".*", [&](const httplib::Request& req, httplib::Response&) {
    record(req);
    peer.hang();
  });
  start_peer();
  seed_files_for_every_hero();
  use_ticket(admin_ticket);
  // Replaces the fixture's 5000 ms, so the one request that hangs costs the test about 0.3 s.
  st.service.timeouts.request_ms = 300;

  auto r = call("seed_all_defaults");
  // Lets the blocked handler return. The release is permanent: a later hang() on this peer would
  // not block.
  peer.release();
  ASSERT_TRUE(r.ok) << r.error;
  // One request for twelve heroes shows both that the time-out ended the run and that the first
  // hero was not tried again.
  EXPECT_EQ(seen().size(), 1u);
  ASSERT_EQ(r.value["results"].size(), 12u);
  // Heroes that were never sent still get an entry, in the order of kSeededHeroes, so the result
  // has the same length however early the run stops.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(r.value["results"][i], std::string(kSeededHeroes[i]) + ":FAIL");
  EXPECT_THAT(err, HasSubstr("[seed] Tariq \xE2\x86\x92 FAIL: "));
  EXPECT_THAT(err, HasSubstr("[seed] Rime \xE2\x86\x92 FAIL: not sent after an earlier network failure"));
}

TEST_F(HostileService, SeedKeepsGoingPastRefusalsButNotPastItsTimeBudget) {
  std::atomic<int> delay_ms{0};
  int status = 413;
  peer.server.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    res.status = status;
  });
  start_peer();
  seed_files_for_every_hero();
  use_ticket(admin_ticket);

  // Refusals are answers: every hero is still tried.
  auto r = call("seed_all_defaults");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(seen().size(), 12u);
  EXPECT_EQ(r.value["results"][11], "Rime:FAIL");

  // A slow service: twelve answers of 100 ms do not fit in 250 ms.
  requests.clear();
  // With success as the answer, a FAIL in this second run can come only from the time budget.
  status = 201;
  delay_ms = 100;
  st.service.timeouts.command_ms = 250;
  r = call("seed_all_defaults");
  ASSERT_TRUE(r.ok) << r.error;
  // Only an upper bound is checked, since how many answers fit in 250 ms depends on scheduling.
  // The last hero would need about 1200 ms, so its FAIL is certain.
  EXPECT_LT(seen().size(), 12u);
  ASSERT_EQ(r.value["results"].size(), 12u);
  EXPECT_EQ(r.value["results"][11], "Rime:FAIL");
}

}  // namespace
}  // namespace quillon
