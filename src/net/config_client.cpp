/*
 * Backs the commands that list, load, save, share, delete and seed rule configurations, and builds
 * a hero's settings. Requests carry the session ticket where one is wanted. Rules saved on this
 * machine or shipped with the program stand in when the service gives no usable answer to a
 * listing of the user's own configurations, a load of the built-in one or build_hero_settings.
 * Loading ends in install_loaded_config, the one place here that changes the shared hero settings,
 * while the uploads share config_body and post_config. Requests block, so the commands that make
 * them are registered to run on the worker.
 */
#include "net/config_client.h"

#include <algorithm>
#include <cctype>

#include "common/files.h"
#include "common/log.h"
#include "net/config_upload.h"
#include "net/http_client.h"
#include "net/network_budget.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "store/rule_store.h"
#include "store/shipped_rules.h"

namespace quillon {
namespace {

std::string lower_ascii(std::string s) {
  // tolower needs a value that fits an unsigned char, so a byte that is negative where char is
  // signed has to be cast first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The lock lasts only for this copy, so a request in flight does not hold up code that changes the
// ticket. The caller goes on with the ticket it read, even if it changes meanwhile.
std::string copy_ticket(AppState& st) { return *st.session_ticket.lock(); }

HttpRequest get(const std::string& url, const std::string& ticket = {}) {
  HttpRequest r{"GET", url, {}, std::nullopt};
  // Without a ticket the header is left out altogether, as for the public listing and for
  // load_config's built-in configuration.
  if (!ticket.empty()) r.headers.emplace_back("X-Ticket", ticket);
  return r;
}

// The ticket header goes in unconditionally, so callers check for an empty ticket before they get
// here.
HttpRequest post_config(const ServiceSettings& service, const std::string& ticket, const OrderedJson& body) {
  return HttpRequest{"POST", service.base_url + "/v1/configs", {{"X-Ticket", ticket}}, dump_json(body)};
}

// Rule list under `key` of `config`; empty when missing or not a rule list.
RuleSet rules_under(const Json& config, const char* key) {
  RuleSet rules;
  auto it = config.find(key);
  if (it == config.end()) return rules;
  std::string error;
  // Clearing after a failed read means a list is taken whole or not at all.
  if (!read_rule_list(*it, rules, error)) rules.clear();
  return rules;
}

// Page-supplied rule JSON goes out as it came; text that does not parse goes as
// null, but nesting too deep to read is refused rather than silently dropped.
OrderedJson rules_text_or_null(const std::string& text) {
  std::string error;
  auto parsed = parse_json(text, &error);
  // Only the depth error is told apart: the text "{" becomes null in the body, whereas a document
  // nested too deep ends the command before a request is made.
  if (!parsed && error == kJsonTooDeep) throw CommandError(error);
  if (!parsed) return nullptr;
  return OrderedJson(*parsed);
}

// `value` as one path segment; a value that would change the path is refused
// before anything is sent.
std::string path_segment(const std::string& value, const char* what) {
  auto segment = url_path_segment(value);
  if (!segment) throw CommandError(std::string("Invalid ") + what + ": \"" + value + "\"");
  return *segment;
}

// `is_public` travels as 1 or 0 rather than as a JSON boolean, the same form the listing entries
// below use. A null rule list is put in as null, not left out.
OrderedJson config_body(const std::string& hero, const std::string& name, OrderedJson chill, OrderedJson spend,
                        bool is_public) {
  OrderedJson body = OrderedJson::object();
  body["hero"] = hero;
  body["name"] = name;
  body["rules_chill"] = std::move(chill);
  body["rules_spend"] = std::move(spend);
  body["is_public"] = is_public ? 1 : 0;
  return body;
}

// Stands first in every list_my_configs answer, whether or not the service replied. It echoes the
// requested hero, so asking for "all" yields an entry whose hero is "all".
Json builtin_entry(const std::string& hero) {
  return Json{{"id", 4}, {"name", kBuiltinConfigName}, {"hero", hero}, {"downloads", 0}, {"is_public", 0},
              {"created_at", ""}};
}

// Configurations saved on this machine, listed like the service's; the
// built-in name stays the built-in entry's alone.
void append_stored_configs(AppState& st, const std::string& hero, Json& configs) {
  // "all", in any letter case, means the saved configurations of every hero rather than a hero of
  // that name.
  auto stored = lower_ascii(hero) == "all" ? all_stored_rule_configs(st.data_dir) : stored_rule_configs(st.data_dir, hero);
  for (const StoredRuleConfig& c : stored) {
    if (c.name == kBuiltinConfigName) continue;
    // The page can hand this id back: load_config and delete_my_config test for such ids first and
    // then work without the service.
    configs.push_back(Json{{"id", stored_config_id(c)}, {"name", c.name}, {"hero", c.hero}, {"downloads", 0},
                           {"is_public", 0}, {"created_at", c.saved_at}, {"local", true}});
  }
}

// Starts from the built-in entry, then adds either the service's entries or the ones saved here,
// never both. Without a ticket no request is made and the saved ones are used.
Json list_my_configs(AppState& st, const Args& args) {
  const std::string hero = args.str("hero");
  Json configs = Json::array({builtin_entry(hero)});
  const std::string ticket = copy_ticket(st);
  // Turns true only for a 200 answer that holds a `configs` array. An empty array counts too: the
  // service has then said there are none, and the saved ones stay out.
  bool from_service = false;
  if (!ticket.empty()) {
    std::string url = st.service.base_url + "/v1/configs/mine";
    if (lower_ascii(hero) != "all") url += "?hero=" + url_escape(hero);
    console_line("[list_my] fetching user configs from " + url);
    Result<HttpResponse> r = http_send(get(url, ticket), st.service.timeouts);
    if (r.ok() && r->status == 200) {
      auto doc = parse_json(r->body);
      if (doc && doc->is_object() && doc->contains("configs") && (*doc)["configs"].is_array()) {
        from_service = true;
        for (const Json& entry : (*doc)["configs"]) {
          auto name = entry.is_object() ? entry.find("name") : entry.end();
          // The built-in entry is already in the list, so one of the same name from the service is
          // dropped. Entries that are not objects, or have no text name, pass through unchanged.
          if (entry.is_object() && name != entry.end() && name->is_string() && *name == kBuiltinConfigName) continue;
          configs.push_back(entry);
        }
      }
    }
  }
  if (!from_service) append_stored_configs(st, hero, configs);
  console_line("[list_my] returning " + std::to_string(configs.size()) + " configs");
  // Damaged files the store moved out of the way, so the picker can say where they went.
  if (lower_ascii(hero) != "all") set_aside_if_damaged(st.data_dir, hero);
  Json set_aside = Json::array();
  // The damage check has to come before this listing, so that a file it moves during this call is
  // already reported.
  for (const std::string& path : set_aside_rule_files(st.data_dir, hero)) set_aside.push_back(path);
  return Json{{"configs", configs}, {"set_aside", set_aside}};
}

// Sends no ticket. A network failure or a status other than 200 gives an empty list, but a 200
// whose body does not parse throws. A body that parses is passed on without a look at its shape.
Json list_public_configs(AppState& st, const Args& args) {
  const std::string url = st.service.base_url + "/v1/configs?hero=" + url_escape(args.str("hero"));
  console_line("[list_public_configs] url=" + url);
  Result<HttpResponse> r = http_send(get(url), st.service.timeouts);
  if (!r.ok()) {
    console_line("[list_public_configs] Network error: " + r.message());
    return Json{{"configs", Json::array()}};
  }
  if (r->status != 200) return Json{{"configs", Json::array()}};
  std::string error;
  auto doc = parse_json(r->body, &error);
  if (!doc) throw CommandError(error);
  return *doc;
}

// Installs loaded rule sets (keeping the mode and everything else) and answers load_config.
Json install_loaded_config(AppState& st, const std::string& hero, const std::string& label, RuleSet chill,
                           RuleSet spend, const std::string& source) {
  // Counted before the moves below, after which the contents of `chill` and `spend` can no longer
  // be relied on.
  const std::size_t chill_count = chill.size();
  const std::size_t spend_count = spend.size();
  Json display = Json::array();
  {
    // One write lock covers both lists, the hero and the summaries, so no reader sees new chill
    // rules beside old spend rules, and `display` describes exactly what was installed. It holds
    // only the active rule set, while the counts in the answer cover both.
    auto hs = st.hero_settings->write();
    hs->rules_chill = std::move(chill);
    hs->rules_spend = std::move(spend);
    hs->hero = hero;
    for (const PriorityRule& rule : active_rule_set(*hs)) display.push_back(Json(rule_summary(rule)));
  }
  log_line("[load_config] loaded from " + source + ": " + hero + " chill=" + std::to_string(chill_count) +
           " spend=" + std::to_string(spend_count));
  return Json{{"hero", hero},
              {"label", label},
              {"rules_chill", chill_count},
              {"rules_spend", spend_count},
              {"rules_display", display}};
}

// The `config` object the service answered with; the failure text (already logged) otherwise.
struct FetchedConfig {
  // Absent exactly when `error` says why. A present value may be of any JSON type, so load_config
  // still checks that it is an object.
  std::optional<Json> config;
  std::string error;
};

// Failures are returned rather than thrown, because load_config must first check for a hero switch
// and may then use the shipped rules instead.
FetchedConfig fetch_config(AppState& st, const HttpRequest& request) {
  Result<HttpResponse> r = http_send(request, st.service.timeouts);
  std::string failure;
  if (!r.ok()) {
    failure = "Network error: " + r.message();
  } else if (r->status != 200) {
    failure = "Server returned " + std::to_string(r->status);
  }
  // Past this test `r` holds a 200 answer, so its body can be read.
  if (!failure.empty()) {
    log_line("[load_config] FAIL " + failure);
    return {std::nullopt, failure};
  }
  std::string error;
  auto doc = parse_json(r->body, &error);
  if (!doc) {
    log_line("[load_config] FAIL parse json: " + error);
    return {std::nullopt, error};
  }
  if (!doc->is_object() || !doc->contains("config")) {
    log_line("[load_config] FAIL missing config key");
    return {std::nullopt, "Missing config in response"};
  }
  return {(*doc)["config"], ""};
}

// `name` picks one of three routes. The id of a configuration saved here is read from disk; an
// empty or built-in name asks the service for the hero's default, without a ticket; anything else
// is taken as a service id and needs a ticket.
Json load_config(AppState& st, const Args& args) {
  const std::string hero = args.str("hero");
  const std::string name = args.str("name");
  log_line("[load_config] CALLED hero=" + hero + " name=" + name);

  // Tested first, so a saved configuration loads with neither ticket nor connection. The hero and
  // label installed are the stored ones, not the arguments.
  if (is_stored_config_id(name)) {
    auto stored = find_stored_config(st.data_dir, name);
    if (!stored) {
      log_line("[load_config] FAIL no saved configuration " + name);
      throw CommandError("No saved configuration " + name);
    }
    return install_loaded_config(st, stored->hero, stored->name, std::move(stored->rules_chill),
                                 std::move(stored->rules_spend), "this machine");
  }

  const bool builtin = name.empty() || name == kBuiltinConfigName;
  HttpRequest request;
  if (builtin) {
    request = get(st.service.base_url + "/v1/configs/default/" + path_segment(hero, "hero name"));
  } else {
    const std::string ticket = copy_ticket(st);
    if (ticket.empty()) throw CommandError("Not authenticated");
    request = get(st.service.base_url + "/v1/configs/" + path_segment(name, "configuration id"), ticket);
  }

  // This is the hero selected in the program, not the `hero` argument. Only a change during the
  // request matters: Helena before and Mara after discards the answer, while Helena both times
  // lets it through whatever the argument was.
  const std::string hero_before = *st.hero.lock();
  FetchedConfig fetched = fetch_config(st, request);
  // An answer that comes after the user switched hero would put this hero's rules under the other.
  if (const std::string now = *st.hero.lock(); now != hero_before) {
    log_line("[load_config] FAIL hero changed to " + now + " while loading for " + hero);
    throw CommandError("The configuration for " + hero + " came after the switch to another hero; it was not loaded.");
  }
  if (!fetched.config) {
    // The built-in configuration ships with the program, so it loads without the service.
    if (builtin) {
      // Any failure of the fetch leads here: no connection, a status other than 200, a body that
      // does not parse or one without `config`. If no shipped rules are found for the hero either,
      // the fetch error is thrown below.
      if (auto shipped = shipped_default_rules(st.data_dir, st.resource_dir, hero)) {
        return install_loaded_config(st, hero, kBuiltinConfigName, std::move(shipped->rules_chill),
                                     std::move(shipped->rules_spend), "shipped defaults " + shipped->source);
      }
    }
    throw CommandError(fetched.error);
  }

  const Json& config = *fetched.config;
  const bool config_is_object = config.is_object();
  RuleSet chill = config_is_object ? rules_under(config, "rules_chill") : RuleSet{};
  RuleSet spend = config_is_object ? rules_under(config, "rules_spend") : RuleSet{};
  // The requested hero stands unless the configuration names one as text. A configuration without
  // a text name leaves the label empty.
  std::string loaded_hero = hero;
  std::string label;
  if (config_is_object) {
    if (auto it = config.find("hero"); it != config.end() && it->is_string()) loaded_hero = it->get<std::string>();
    if (auto it = config.find("name"); it != config.end() && it->is_string()) label = it->get<std::string>();
  }
  return install_loaded_config(st, loaded_hero, label, std::move(chill), std::move(spend), "server");
}

// A missing ticket or rules nested too deep end the command before anything is sent. Both 200 and
// 201 count as saved; any other outcome is thrown for the page to show.
Json save_settings_to_server(AppState& st, const Args& args) {
  const std::string ticket = copy_ticket(st);
  if (ticket.empty()) throw CommandError("Not authenticated");
  const std::string hero = args.str("hero");
  const std::string name = args.str("name");
  const bool is_public = args.boolean("isPublic");
  OrderedJson body = config_body(hero, name, rules_text_or_null(args.str("rulesChillJson")),
                                 rules_text_or_null(args.str("rulesSpendJson")), is_public);
  console_line("[save_to_server] hero=" + hero + " name=" + name + " public=" + (is_public ? "true" : "false"));
  Result<HttpResponse> r = http_send(post_config(st.service, ticket, body), st.service.timeouts);
  if (!r.ok()) throw CommandError("Network error: " + r.message());
  if (r->status != 200 && r->status != 201) {
    throw CommandError("Server returned " + std::to_string(r->status));
  }
  return Json{{"ok", true}};
}

// The same upload as save_settings_to_server, except that it is always public and that a failing
// status is reported together with the response body.
Json share_config_publish(AppState& st, const Args& args) {
  const std::string ticket = copy_ticket(st);
  if (ticket.empty()) throw CommandError("Not authenticated \xE2\x80\x94 no ticket");
  const std::string hero = args.str("hero");
  const std::string name = args.str("name");
  OrderedJson body = config_body(hero, name, rules_text_or_null(args.str("rulesChillJson")),
                                 rules_text_or_null(args.str("rulesSpendJson")), true);
  console_line("[publish_config] hero=" + hero + " name=" + name);
  Result<HttpResponse> r = http_send(post_config(st.service, ticket, body), st.service.timeouts);
  if (!r.ok()) {
    console_line("[share_config_publish] NETWORK ERROR: " + r.message());
    throw CommandError("Network error: " + r.message());
  }
  if (r->status != 200 && r->status != 201) {
    const std::string detail = std::to_string(r->status) + ": " + r->body;
    console_line("[share_config_publish] FAILED " + detail);
    throw CommandError("Server returned " + detail);
  }
  return Json{{"ok", true}};
}

// The id alone decides the route. A local one is removed from disk and the command returns before
// the ticket is looked at; any other needs a ticket and has to pass path_segment, so that the
// DELETE cannot go to a different path.
Json delete_my_config(AppState& st, const Args& args) {
  // One saved on this machine needs no service and no ticket.
  if (const std::string id = args.str("configId"); is_stored_config_id(id)) {
    std::string error;
    if (!delete_stored_config(st.data_dir, id, error)) throw CommandError(error);
    log_line("[delete_my_config] deleted " + id + " from this machine");
    return Json{{"ok", true}};
  }
  const std::string ticket = copy_ticket(st);
  if (ticket.empty()) throw CommandError("Not authenticated");
  HttpRequest request{"DELETE", st.service.base_url + "/v1/configs/" + path_segment(args.str("configId"), "configuration id"),
                      {{"X-Ticket", ticket}}, std::nullopt};
  Result<HttpResponse> r = http_send(request, st.service.timeouts);
  if (!r.ok()) throw CommandError("Network error: " + r.message());
  return Json{{"ok", true}};
}

// The file's rule set under `preferred` unless absent or null, else under `fallback` (null when absent).
OrderedJson shipped_rules(const Json& file, const char* preferred, const char* fallback) {
  // A preferred key that holds null counts as missing: with "rules_st" null and "rules_chill" a
  // list, the list is used.
  if (auto it = file.find(preferred); it != file.end() && !it->is_null()) return OrderedJson(*it);
  if (auto it = file.find(fallback); it != file.end()) return OrderedJson(*it);
  return nullptr;
}

Json seed_all_defaults(AppState& st, const Args&) {
  const std::string ticket = copy_ticket(st);
  if (ticket.empty()) throw CommandError("Not authenticated");
  Json results = Json::array();
  // A service that has failed once (or used up the command's time) is not asked
  // again: the remaining heroes are reported failed without a request.
  NetworkBudget budget(st.service.timeouts);
  // Once true it stays true, because it is reassigned only after a request and none is made from
  // then on. If Tariq is refused and Elarion then meets a network failure, Helena is still
  // reported, as failed and unsent.
  bool given_up = false;
  for (const char* hero : kSeededHeroes) {
    // The files have lower-case names, so Tariq is read from configs/tariq.json. A hero whose file
    // is missing or is not an object is passed over and gets no entry in the results.
    auto file = read_json_file(st.data_dir + "/configs/" + lower_ascii(hero) + ".json");
    if (!file || !file->is_object()) continue;
    OrderedJson body = config_body(hero, "default", shipped_rules(*file, "rules_st", "rules_chill"),
                                   shipped_rules(*file, "rules_aoe", "rules_spend"), false);
    console_line(std::string("[seed] uploading ") + hero + " default config");
    // No timeouts means no request. make_error then supplies a failed result in its place, so the
    // hero is reported by the same code as one whose upload failed.
    auto timeouts = given_up ? std::nullopt : budget.next();
    Result<HttpResponse> r =
        timeouts ? http_send(post_config(st.service, ticket, body), *timeouts)
                 : make_error(given_up ? "not sent after an earlier network failure"
                                       : "no network time left for this command");
    // A refusing status is an answer: the service is there, so the next hero is still sent.
    if (timeouts) given_up = !r.ok() && r.kind() != ErrorKind::Refused;
    // Entries read like "Helena:201" or "Helena:FAIL"; the reason for a failure goes to the
    // console only.
    if (r.ok()) {
      const std::string status = std::to_string(r->status);
      console_line(std::string("[seed] ") + hero + " \xE2\x86\x92 " + status);
      results.push_back(std::string(hero) + ":" + status);
    } else {
      console_line(std::string("[seed] ") + hero + " \xE2\x86\x92 FAIL: " + r.message());
      results.push_back(std::string(hero) + ":FAIL");
    }
  }
  return Json{{"results", results}};
}

}  // namespace

// Each way the service can fail ends in local_hero_settings at the bottom, so a caller gets local
// settings instead of a service error.
HeroSettings build_hero_settings(const ServiceSettings& service, const std::string& hero, const std::string& ticket,
                                 const LocalRuleFolders& local) {
  // Unlike in path_segment, a hero name that does not fit a path is no error here; it only skips
  // the request.
  auto hero_segment = url_path_segment(hero);
  if (!ticket.empty() && hero_segment) {
    const std::string url = service.base_url + "/v1/configs/default/" + *hero_segment;
    console_line("[settings] fetching default config from server: " + url + " hero=" + hero);
    Result<HttpResponse> r = http_send(get(url, ticket), service.timeouts);
    if (!r.ok()) {
      console_line("[settings] server fetch failed: " + r.message());
    } else if (r->status != 200) {
      console_line("[settings] server returned " + std::to_string(r->status));
    } else if (auto doc = parse_json(r->body); doc && doc->is_object() && doc->contains("config")) {
      const Json& config = (*doc)["config"];
      // Starting from the defaults gives the fields not set here a value. The default rule lists
      // are replaced only when `config` is an object.
      HeroSettings hs = default_hero_settings(hero);
      hs.hero = hero;
      hs.mode = "Chill";
      if (config.is_object()) {
        hs.rules_chill = rules_under(config, "rules_chill");
        hs.rules_spend = rules_under(config, "rules_spend");
      }
      console_line("[settings] loaded from server: " + hero + " chill=" + std::to_string(hs.rules_chill.size()) +
                   " spend=" + std::to_string(hs.rules_spend.size()));
      return hs;
    }
  }
  return local_hero_settings(hero, local);
}

// Commands that may wait for the service go through add_on_worker. quillon-headless invokes
// commands under one lock, so a request made from a plain `add` command would hold up the others.
void register_config_commands(Dispatcher& d) {
  const ArgSpec hero{"hero", ArgType::String};
  d.add("list_configs", {hero}, [](AppState&, const Args&) { return Json::array(); });
  d.add_on_worker("list_my_configs", {hero}, list_my_configs);
  d.add_on_worker("list_public_configs", {hero}, list_public_configs);
  d.add_on_worker("load_config", {hero, {"name", ArgType::String}}, load_config);
  d.add("load_last_config", {}, [](AppState& st, const Args&) {
    const std::string current = *st.hero.lock();
    // The pages load this at start: the rules saved last here, rather than the built-in ones over them.
    auto latest = latest_rule_config(st.data_dir, current);
    // A stored id is returned in the form load_config takes as `name`, so the page can pass this
    // answer straight on.
    return Json{{"hero", current}, {"name", latest ? stored_config_id(*latest) : std::string(kBuiltinConfigName)}};
  });
  // Accepts its arguments and stores nothing; load_last_config goes by the latest saved rules
  // instead.
  d.add("save_last_config", {hero, {"name", ArgType::String}}, [](AppState&, const Args&) { return Json(nullptr); });
  d.add_on_worker("save_settings_to_server",
        {hero, {"name", ArgType::String}, {"rulesChillJson", ArgType::String}, {"rulesSpendJson", ArgType::String},
         {"isPublic", ArgType::Boolean}},
        save_settings_to_server);
  d.add_on_worker("share_config_publish",
        {{"name", ArgType::String}, hero, {"rulesChillJson", ArgType::String}, {"rulesSpendJson", ArgType::String}},
        share_config_publish);
  d.add_on_worker("delete_my_config", {hero, {"configId", ArgType::String}}, delete_my_config);
  d.add_on_worker("seed_all_defaults", {}, seed_all_defaults);
}

}  // namespace quillon
