#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "net/config_client.h"
#include "net/http_client.h"
#include "net_fixture.h"

namespace quillon {
namespace {

using quillon::testing::kTwoRules;
using quillon::testing::NetFixture;
using ::testing::HasSubstr;
using ::testing::Not;

struct Service : NetFixture {
  HttpResult send(const std::string& method, const std::string& path, const std::string& ticket,
                  std::optional<std::string> body = std::nullopt) {
    HttpRequest r{method, http.url() + path, {}, std::move(body)};
    if (!ticket.empty()) r.headers.emplace_back("X-Ticket", ticket);
    return http_send(r);
  }
};

TEST_F(Service, TicketsAreRequiredAndStoredOnlyHashed) {
  for (const char* path : {"/v1/configs/mine", "/v1/configs/1"}) {
    for (const std::string& ticket : {std::string(), std::string("forged")}) {
      auto r = send("GET", path, ticket);
      EXPECT_THAT(r.error, HasSubstr("401")) << path;
    }
  }
  EXPECT_THAT(send("POST", "/v1/configs", "", R"({"hero":"Tariq","name":"x"})").error, HasSubstr("401"));
  EXPECT_TRUE(service->user_for_ticket(user_ticket).has_value());
  EXPECT_FALSE(service->user_for_ticket(user_ticket.substr(1)).has_value());

  auto db = read_file(dir.file("service.db"));
  ASSERT_TRUE(db);
  for (const std::string& t : {admin_ticket, user_ticket, other_ticket}) {
    EXPECT_EQ(db->find(t), std::string::npos);
    EXPECT_NE(db->find(service::ticket_hash(t)), std::string::npos);
  }
}

TEST_F(Service, MalformedBodiesGet400WithAJsonError) {
  const std::string rules = kTwoRules;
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
  EXPECT_THAT(send("POST", "/v1/configs", user_ticket, huge).error, HasSubstr("413"));
  // Nothing above was stored.
  EXPECT_EQ(Json::parse(send("GET", "/v1/configs/mine", user_ticket).response->body)["configs"].size(), 0u);
  // A well-formed one is.
  auto ok = send("POST", "/v1/configs", user_ticket,
                 R"({"hero":"Tariq","name":"x","rules_chill":)" + rules + R"(,"rules_spend":null,"is_public":0})");
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.response->status, 201);
}

TEST_F(Service, QuotesInNamesAreDataNotSql) {
  use_ticket(user_ticket);
  const std::string evil = "x'); DROP TABLE configs; --";
  auto r = call("save_settings_to_server", {{"hero", evil}, {"name", evil}, {"rulesChillJson", "[]"},
                                            {"rulesSpendJson", "[]"}, {"isPublic", true}});
  ASSERT_TRUE(r.ok) << r.error;
  auto pub = call("list_public_configs", {{"hero", evil}});
  ASSERT_EQ(pub.value["configs"].size(), 1u);
  EXPECT_EQ(pub.value["configs"][0]["name"], evil);
}

TEST_F(Service, ReleaseFilesStayInsideTheReleaseFolder) {
  dir.write("secret.txt", "do not serve");
  dir.write("releases/stable/launcher", "build");
  EXPECT_EQ(send("GET", "/v1/download/launcher?channel=stable", "").response->body, "build");
  for (const char* channel : {"..", "..%2F..%2Fsecret.txt", "%2E%2E", "", "a/b"}) {
    auto r = send("GET", std::string("/v1/download/launcher?channel=") + channel, "");
    EXPECT_FALSE(r.ok()) << channel;
    EXPECT_THAT(r.error, HasSubstr("400")) << channel;
  }
}

TEST(ShippedDefaults, EveryHeroFileReadsAsTwoRuleLists) {
  for (const char* hero : kSeededHeroes) {
    std::string name = hero;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto text = read_file(std::string(QUILLON_SOURCE_DIR) + "/configs/" + name + ".json");
    ASSERT_TRUE(text) << hero;
    auto doc = parse_json_strict(*text);
    ASSERT_TRUE(doc && doc->is_object()) << hero;
    for (const char* key : {"rules_st", "rules_aoe"}) {
      RuleSet rules;
      std::string error;
      EXPECT_TRUE(read_rule_list((*doc)[key], rules, error)) << hero << " " << key << ": " << error;
      EXPECT_FALSE(rules.empty()) << hero << " " << key;
    }
  }
}

}  // namespace
}  // namespace quillon
