/*
 * Keeps a table of named commands and runs them in stages: check the arguments, run the handler on
 * the calling thread, then run any continuation it returned. invoke and invoke_async share the
 * first two stages and differ in where the continuation runs: the caller's thread or the network
 * worker. Handler and continuation both run inside guarded, which turns exceptions into failed
 * results.
 */
#include "common/dispatcher.h"

#include <algorithm>

#include "common/locks.h"
#include "common/network_worker.h"

namespace quillon {
namespace {

// Decides whether an argument fits its declared type. Integer uses json_u32, the same conversion
// Args::integer dereferences, so a value accepted here converts there too. An empty array passes
// as a StringList.
bool matches(const Json& v, ArgType t) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Integer: return json_u32(v).has_value();
    case ArgType::Number: return v.is_number();
    case ArgType::StringList:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
  }
  return false;
}

const char* expected_name(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Integer: return "a non-negative 32-bit integer";
    case ArgType::Number: return "a number";
    case ArgType::StringList: return "an array of strings";
  }
  return "a value";
}

// Runs a callable returning Json and packs its value or error text into a CommandResult.
// PoisonedLock is caught before std::exception so that its fixed text is what the page receives.
template <class F>
CommandResult guarded(F&& run) {
  try {
    return {true, run(), {}};
  } catch (const PoisonedLock&) {
    return {false, nullptr, kPoisonedLockText};
  } catch (const std::exception& ex) {
    return {false, nullptr, ex.what()};
  } catch (...) {
    // A reply must come whatever was thrown, or the page waits for ever.
    return {false, nullptr, "the command failed"};
  }
}

// Words the offending value for mistyped_arg_text. Passing "abc" for an Integer ends in: invalid
// type: string "abc", expected a non-negative 32-bit integer.
std::string describe(const Json& v) {
  if (v.is_string()) return "string \"" + v.get<std::string>() + "\"";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number()) return json_type_name(v) + " `" + dump_json(v) + "`";
  return json_type_name(v);
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string missing_arg_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

std::string mistyped_arg_text(std::string_view command, std::string_view key, const Json& found, ArgType expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: invalid type: " +
         describe(found) + ", expected " + expected_name(expected);
}

// Treats an explicit null like an absent key, as check does, so the opt_ accessors return nothing
// for both.
const Json* Args::find(const std::string& key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// The accessors without opt_ dereference find's result unchecked. Use them only for keys declared
// as required with the matching type, because check has then proved the value is there; optional
// keys need the opt_ forms.
std::string Args::str(const std::string& key) const { return find(key)->get<std::string>(); }
bool Args::boolean(const std::string& key) const { return find(key)->get<bool>(); }
std::uint32_t Args::integer(const std::string& key) const {
  return *json_u32(*find(key));
}
double Args::number(const std::string& key) const { return find(key)->get<double>(); }
std::vector<std::string> Args::strings(const std::string& key) const {
  return find(key)->get<std::vector<std::string>>();
}
std::optional<std::string> Args::opt_str(const std::string& key) const {
  const Json* v = find(key);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> Args::opt_bool(const std::string& key) const {
  const Json* v = find(key);
  return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}
std::optional<std::uint32_t> Args::opt_integer(const std::string& key) const {
  const Json* v = find(key);
  return v ? json_u32(*v) : std::nullopt;
}
std::optional<double> Args::opt_number(const std::string& key) const {
  const Json* v = find(key);
  return v ? std::optional<double>(v->get<double>()) : std::nullopt;
}

// Adding a name that is already in the table replaces the earlier command. Exactly one of the two
// handler slots is filled, and run_serial and runs_on_worker tell the kinds apart by it.
void Dispatcher::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
  commands_[std::move(name)] = Command{std::move(args), std::move(handler), nullptr};
}

void Dispatcher::add_deferred(std::string name, std::vector<ArgSpec> args, DeferredHandler handler) {
  commands_[std::move(name)] = Command{std::move(args), nullptr, std::move(handler)};
}

void Dispatcher::add_on_worker(std::string name, std::vector<ArgSpec> args, Handler handler) {
  add_deferred(std::move(name), std::move(args),
               [handler = std::move(handler)](AppState& state, const Args& a) -> Continuation {
                 // Args only refers to the caller's Json, which may be gone when the worker runs,
                 // so the closure takes a copy and builds a fresh Args over it. The state is
                 // captured by reference and not copied.
                 return [handler, &state, args = a.raw()] { return handler(state, Args(args)); };
               });
}

bool Dispatcher::has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

// True for commands from add_deferred too, although their handler's first part still runs on the
// calling thread. An unknown name gives false.
bool Dispatcher::runs_on_worker(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it != commands_.end() && it->second.deferred != nullptr;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  // The map has no defined order, so sorting makes the list stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns a pointer into commands_, or nullptr with `rejection` filled in. Arguments are tested in
// declaration order and the first failure is reported. Keys that the command does not declare are
// ignored.
const Dispatcher::Command* Dispatcher::check(std::string_view name, const Json& object,
                                             CommandResult& rejection) const {
  auto it = commands_.find(std::string(name));
  if (it == commands_.end()) {
    rejection = {false, nullptr, unknown_command_text(name)};
    return nullptr;
  }
  for (const ArgSpec& desc : it->second.args) {
    auto v = object.find(desc.key);
    if (v == object.end() || v->is_null()) {
      if (desc.optional) continue;
      rejection = {false, nullptr, missing_arg_text(name, desc.key)};
      return nullptr;
    }
    if (!matches(*v, desc.type)) {
      rejection = {false, nullptr, mistyped_arg_text(name, desc.key, *v, desc.type)};
      return nullptr;
    }
  }
  return &it->second;
}

// For a deferred command the null value is only a placeholder: it becomes the reply when `next`
// stays empty, and otherwise the continuation's result takes its place. If the handler throws,
// `next` is never assigned.
CommandResult Dispatcher::run_serial(const Command& cmd, const Json& object, AppState& state,
                                     Continuation& next) const {
  if (cmd.quick) return guarded([&] { return cmd.quick(state, Args(object)); });
  return guarded([&] {
    next = cmd.deferred(state, Args(object));
    return Json(nullptr);
  });
}

namespace {
// Anything but an object, such as null or an array, counts as a call without arguments. The empty
// object is static because a reference to it is returned.
const Json& object_or_empty(const Json& args) {
  static const Json kEmpty = Json::object();
  return args.is_object() ? args : kEmpty;
}
}  // namespace

CommandResult Dispatcher::invoke(std::string_view name, const Json& args, AppState& state) const {
  const Json& object = object_or_empty(args);
  CommandResult result;
  const Command* cmd = check(name, object, result);
  if (cmd == nullptr) return result;
  Continuation next;
  result = run_serial(*cmd, object, state, next);
  // `next` is empty both for a quick command and for a deferred one that had nothing left to do.
  if (!result.ok || !next) return result;
  return guarded(next);
}

void Dispatcher::invoke_async(std::string_view name, const Json& args, AppState& state, Reply reply) const {
  const Json& object = object_or_empty(args);
  CommandResult result;
  const Command* cmd = check(name, object, result);
  Continuation next;
  if (cmd != nullptr) result = run_serial(*cmd, object, state, next);
  if (cmd == nullptr || !result.ok || !next) {
    reply(std::move(result));
    return;
  }
  // `args` is not used past this point, so the caller may release it once this returns. The
  // continuation must therefore own whatever it needs.
  post_to_network_worker([next = std::move(next), reply = std::move(reply)] { reply(guarded(next)); });
}

}  // namespace quillon
