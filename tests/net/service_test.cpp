/*
 * Exercises the configuration service over real loopback HTTP: who may ask, which bodies it takes,
 * which release files it hands out and how it counts downloads. Most requests go through send(),
 * which uses the program's own HTTP client and turns an error status into a failed result, so
 * those tests look for the status in the failure text. Where the exact status, error body or
 * unaltered path matters, a plain httplib client is used. The last two tests stand outside the
 * fixture: one upgrades a hand-made older database, the other reads the shipped rule files without
 * a service.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "common/files.h"
#include "net/config_client.h"
#include "net/http_client.h"
#include "support/failure_text.h"
#include "net_fixture.h"

namespace quillon {
namespace {

using quillon::testing::failure_message;
using quillon::testing::kTwoRules;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;
using ::testing::Not;

struct Service : NetFixture {
  // An empty ticket sends no X-Ticket header at all, which is how tests ask as an anonymous
  // client. Without a body argument the request carries none.
  Result<HttpResponse> send(const std::string& method, const std::string& path, const std::string& ticket,
                  std::optional<std::string> body = std::nullopt) {
    HttpRequest r{method, http.url() + path, {}, std::move(body)};
    if (!ticket.empty()) r.headers.emplace_back("X-Ticket", ticket);
    return http_send(r);
  }
};

TEST_F(Service, TicketsAreRequiredAndStoredOnlyHashed) {
  for (const char* path : {"/v1/configs/mine", "/v1/configs/1"}) {
    // A missing ticket and an unknown one must look the same to the client: 401 on each path,
    // including a configuration id that need not exist.
    for (const std::string& ticket : {std::string(), std::string("forged")}) {
      auto r = send("GET", path, ticket);
      EXPECT_THAT(failure_message(r), HasSubstr("401")) << path;
    }
  }
  EXPECT_THAT(failure_message(send("POST", "/v1/configs", "", R"({"hero":"Tariq","name":"x"})")), HasSubstr("401"));
  EXPECT_TRUE(service->user_for_ticket(user_ticket).has_value());
  // One character short of a real ticket: a partial match is not enough.
  EXPECT_FALSE(service->user_for_ticket(user_ticket.substr(1)).has_value());

  // The raw database file is searched, not a query result, so a ticket left in any table or column
  // would be found.
  auto db = read_file(dir.file("service.db"));
  ASSERT_TRUE(db);
  for (const std::string& t : {admin_ticket, user_ticket, other_ticket}) {
    EXPECT_EQ(db->find(t), std::string::npos);
    // Finding the hash in the same bytes shows that the users really are in the file; without
    // this, the search for the plain ticket could pass on a file that holds nothing.
    EXPECT_NE(db->find(service::ticket_hash(t)), std::string::npos);
  }
}

TEST_F(Service, MalformedBodiesGet400WithAJsonError) {
  const std::string rules = kTwoRules;
  // error is a fragment that the service's message must contain, so each case also proves that the
  // body was refused for the intended reason. is_public has to be the number 0 or 1: both true and
  // 2 are refused.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"{", "body is not JSON"},
      {"[]", "JSON object"},
      {R"({"hero":"Tariq","name":"x","hero":"Meiko"})", "body is not JSON"},  // duplicate key
      {R"({"hero":"Tariq","name":"x","owner":1})", "unknown key: owner"},
      {R"({"name":"x"})", "hero"},
      {R"({"hero":"","name":"x"})", "hero"},
      {R"({"hero":"Tariq"})", "name"},
      {R"({"hero":"Tariq","name":"x","is_public":true})", "is_public"},
      {R"({"hero":"Tariq","name":"x","is_public":2})", "is_public"},
      {R"({"hero":"Tariq","name":"x","rules_chill":{}})", "rules_chill"},
      {R"({"hero":"Tariq","name":"x","rules_spend":[{"hotkey":"1"}]})", "rules_spend"},
  };
  for (const Case& c : cases) {
    // The port is whatever follows the last colon of the URL. httplib is used directly because the
    // JSON error body is checked as well as the status.
    httplib::Client client("127.0.0.1", std::stoi(http.url().substr(http.url().rfind(':') + 1)));
    auto res = client.Post("/v1/configs", {{"X-Ticket", user_ticket}}, c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 400) << c.body;
    auto doc = parse_json(res->body);
    ASSERT_TRUE(doc && doc->contains("error")) << res->body;
    EXPECT_THAT((*doc)["error"].get<std::string>(), HasSubstr(c.error)) << c.body;
  }
  // Too large a body is refused before it is read.
  std::string huge = R"({"hero":"Tariq","name":")" + std::string(service::kMaxBodyBytes, 'x') + R"("})";
  // The padding alone is kMaxBodyBytes long and the JSON around it adds 26 bytes, so the body is
  // over the limit whatever that limit is.
  EXPECT_THAT(failure_message(send("POST", "/v1/configs", user_ticket, huge)), HasSubstr("413"));
  // Nothing above was stored.
  EXPECT_EQ(Json::parse(send("GET", "/v1/configs/mine", user_ticket)->body)["configs"].size(), 0u);
  // A well-formed one is.
  auto ok = send("POST", "/v1/configs", user_ticket,
                 R"({"hero":"Tariq","name":"x","rules_chill":)" + rules + R"(,"rules_spend":null,"is_public":0})");
  ASSERT_TRUE(ok.ok()) << failure_message(ok);
  // 201 marks a newly created configuration. It also shows that null is accepted for a rule list,
  // where an object was refused above.
  EXPECT_EQ(ok->status, 201);
}

TEST_F(Service, QuotesInNamesAreDataNotSql) {
  use_ticket(user_ticket);
  const std::string evil = "x'); DROP TABLE configs; --";
  // The same text serves as hero and name, so it passes through the insert and then through the
  // lookup by hero. Were it spliced into a statement, its quote would end the string literal
  // early.
  auto r = call("save_settings_to_server", {{"hero", evil}, {"name", evil}, {"rulesChillJson", "[]"},
                                            {"rulesSpendJson", "[]"}, {"isPublic", true}});
  ASSERT_TRUE(r.ok) << r.error;
  auto pub = call("list_public_configs", {{"hero", evil}});
  ASSERT_EQ(pub.value["configs"].size(), 1u);
  // The name has to come back unchanged, neither escaped nor cut.
  EXPECT_EQ(pub.value["configs"][0]["name"], evil);
}

TEST_F(Service, ReleaseFilesAreServedVerbatimFromTheirChannelFolder) {
  // Bytes a text path would mangle: a zero, CR LF, high bytes.
  const std::string bytes("MZ\0\r\n\xff\xfe", 7);
  // The length 7 is given above because the text contains a zero, at which a plain literal would
  // stop. Each file then gets its own name appended, so serving one file in place of another would
  // show.
  for (const char* file : {"launcher", "launcher.sig", "launcher.manifest", "launcher.manifest.sig"}) {
    dir.write(std::string("releases/beta/") + file, bytes + file);
  }
  for (const char* file : {"launcher", "launcher.sig", "launcher.manifest", "launcher.manifest.sig"}) {
    // Sent without a ticket: downloads are open to anonymous clients.
    auto r = send("GET", std::string("/v1/download/") + file + "?channel=beta", "");
    ASSERT_TRUE(r.ok()) << file << ": " << failure_message(r);
    EXPECT_EQ(r->body, bytes + file) << file;
    // The files exist under beta only, so the same names under stable must give 404 and not fall
    // back to another channel.
    EXPECT_THAT(failure_message(send("GET", std::string("/v1/download/") + file + "?channel=stable", "")), HasSubstr("404"))
        << file;
  }
  // A channel with only some of the files answers 404 for the others.
  dir.write("releases/canary/launcher", "c");
  EXPECT_TRUE(send("GET", "/v1/download/launcher?channel=canary", "").ok());
  EXPECT_THAT(failure_message(send("GET", "/v1/download/launcher.manifest?channel=canary", "")), HasSubstr("404"));
}

TEST_F(Service, NoChannelOrNameReachesOutsideTheReleaseFolder) {
  // Files are laid where a wrong path would find them. With channel "..", for example,
  // releases/../launcher.manifest is the file written below, so a channel taken as a path would
  // return real content.
  dir.write("secret.txt", "do not serve");
  dir.write("releases/secret.txt/launcher", "inside");  // only a plain channel name may reach this
  dir.write("launcher.manifest", "do not serve");
  dir.write("releases/stable/launcher", "build");
  // Shows that a proper channel is served from this same folder, so the refusals below are not
  // just a folder that serves nothing.
  EXPECT_EQ(send("GET", "/v1/download/launcher?channel=stable", "")->body, "build");
  for (const char* file : {"launcher", "launcher.sig", "launcher.manifest", "launcher.manifest.sig"}) {
    // The list mixes plain, once-encoded and twice-encoded dots, both kinds of slash, an empty
    // name and a zero byte after a valid name. "%252E%252E" decodes to "%2E%2E", which must not be
    // decoded a second time.
    for (const char* channel : {"..", ".", "..%2F..%2Fsecret.txt", "%2E%2E", "%2e%2e%2f", "%252E%252E", "", "a/b",
                                "stable%2F..", "stable%00", "..%5C..", "secret.txt", "%2Fetc"}) {
      auto r = send("GET", std::string("/v1/download/") + file + "?channel=" + channel, "");
      EXPECT_FALSE(r.ok()) << file << " " << channel;
      // 400 and not 404: the channel name itself is rejected, whether or not a file exists behind
      // it. "secret.txt" shows this best, as its folder does hold a launcher.
      EXPECT_THAT(failure_message(r), HasSubstr("400")) << file << " " << channel;
    }
  }
  // Names and ids only ever reach the database as values (sent as written, no dot segments removed).
  httplib::Client raw("127.0.0.1", std::stoi(http.url().substr(http.url().rfind(':') + 1)));
  for (const char* path : {"/v1/configs/default/..%2F..%2Fsecret.txt", "/v1/configs/default/%2E%2E",
                           "/v1/configs/default/..", "/v1/configs/default/../../secret.txt",
                           "/v1/configs/..%2Fsecret.txt", "/v1/configs/%2E%2E", "/v1/download/../../secret.txt"}) {
    // A valid ticket is sent so that a 401 cannot hide how the path itself is handled.
    auto r = raw.Get(path, {{"X-Ticket", user_ticket}});
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_THAT(r->body, Not(HasSubstr("do not serve"))) << path;
  }
}

TEST_F(Service, EachUserCountsOnceTowardsADownloadCount) {
  // Saves a public configuration and returns its id; the public list at the end needs both to be
  // public.
  auto save = [&](const std::string& ticket, const std::string& name) {
    auto r = send("POST", "/v1/configs", ticket, R"({"hero":"Tariq","name":")" + name + R"(","is_public":1})");
    EXPECT_TRUE(r.ok()) << failure_message(r);
    return Json::parse(r->body)["id"].get<long long>();
  };
  // Saved first on purpose: both counts end equal, and the older one must then lead the list.
  const long long popular = save(user_ticket, "popular");
  const long long spammed = save(other_ticket, "spammed");
  // Reading the count is itself a download by the admin, and the answer already includes it. The
  // first reading of an id therefore adds one and later readings add nothing.
  auto downloads = [&](long long id) {
    auto r = send("GET", "/v1/configs/" + std::to_string(id), admin_ticket);
    return Json::parse(r->body)["config"]["downloads"].get<long long>();
  };
  // One user fetching again and again; the owner's own loads never count.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send("GET", "/v1/configs/" + std::to_string(spammed), user_ticket).ok());
  ASSERT_TRUE(send("GET", "/v1/configs/" + std::to_string(spammed), other_ticket).ok());
  ASSERT_TRUE(send("GET", "/v1/configs/" + std::to_string(popular), other_ticket).ok());
  // Five fetches by one user make 1, the owner's fetch adds 0 and the admin's reading makes 2.
  // Counting every fetch would give 7.
  EXPECT_EQ(downloads(spammed), 2);  // Ada, then the admin asking
  EXPECT_EQ(downloads(popular), 2);  // Bob, then the admin asking
  EXPECT_EQ(downloads(popular), 2);
  // The public list is ordered by these counts, ties by age.
  auto list = Json::parse(send("GET", "/v1/configs?hero=Tariq", "")->body)["configs"];
  // Both stand at 2, so age decides. Had repeated fetches counted, "spammed" would come first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "popular");
  // A downloaded configuration can still be deleted by its owner.
  EXPECT_TRUE(send("DELETE", "/v1/configs/" + std::to_string(spammed), other_ticket).ok());
}

// Opening a database whose tables hold only a total per configuration must keep that total and
// count users individually from then on.
TEST(ServiceDatabase, AnOlderDatabaseGainsPerUserCountingAndKeepsItsCounts) {
  quillon::testing::TempDir dir;
  const std::string db_path = dir.file("old.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // The older layout with its rows: user 1 owns public configuration 7 with 41 downloads, and
    // user 2 will fetch it. Tickets are stored hashed, as the service looks them up.
    const std::string sql =
        "CREATE TABLE users (id INTEGER PRIMARY KEY, global_name TEXT NOT NULL, ticket_hash TEXT NOT NULL UNIQUE,"
        " is_admin INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE configs (id INTEGER PRIMARY KEY, owner INTEGER NOT NULL REFERENCES users(id),"
        " hero TEXT NOT NULL, name TEXT NOT NULL, rules_chill TEXT NOT NULL, rules_spend TEXT NOT NULL,"
        " is_public INTEGER NOT NULL, downloads INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,"
        " UNIQUE (owner, hero, name));"
        "INSERT INTO users VALUES (1, 'Old', '" +
        service::ticket_hash("old-ticket") + "', 0), (2, 'Reader', '" + service::ticket_hash("reader-ticket") +
        "', 0);"
        "INSERT INTO configs VALUES (7, 1, 'Tariq', 'classic', 'null', 'null', 1, 41, '2024-01-01T00:00:00Z');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before the service opens the same file, so no second connection is left on it during
    // the upgrade.
    sqlite3_close(db);
  }
  service::ConfigService service(db_path);
  // Declared after the service, so it is destroyed first, ahead of the object whose routes it
  // carries.
  quillon::testing::LoopbackServer http;
  service.mount(http.server);
  http.start();
  for (int i = 0; i < 3; ++i) {
    auto r = http_send(HttpRequest{"GET", http.url() + "/v1/configs/7", {{"X-Ticket", "reader-ticket"}}, {}});
    ASSERT_TRUE(r.ok()) << failure_message(r);
    // The old total of 41 plus one for this reader gives 42 on the first fetch, and repeating the
    // fetch leaves it there.
    EXPECT_EQ(Json::parse(r->body)["config"]["downloads"], 42);
  }
}

TEST(ShippedDefaults, EveryHeroFileReadsAsTwoRuleLists) {
  for (const char* hero : kSeededHeroes) {
    std::string name = hero;
    // The files are named after the hero in lower case. The cast matters because tolower is
    // undefined for negative values, which a plain char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Taken from the source tree by an absolute macro path or prefix, so the files checked are
    // those kept with the sources and not copies elsewhere.
    auto text = read_file(std::string(QUILLON_SOURCE_DIR) + "/configs/" + name + ".json");
    ASSERT_TRUE(text) << hero;
    auto doc = parse_json_strict(*text);
    ASSERT_TRUE(doc && doc->is_object()) << hero;
    // The shipped files use rules_st and rules_aoe, not the rules_chill and rules_spend of
    // uploads.
    for (const char* key : {"rules_st", "rules_aoe"}) {
      RuleSet rules;
      std::string error;
      EXPECT_TRUE(read_rule_list((*doc)[key], rules, error)) << hero << " " << key << ": " << error;
      // operator[] yields null for a missing key, so requiring a non-empty list also catches a key
      // that is absent, even if null reads without an error.
      EXPECT_FALSE(rules.empty()) << hero << " " << key;
    }
  }
}

}  // namespace
}  // namespace quillon
