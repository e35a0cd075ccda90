#pragma once
// One table of commands. Arguments are checked against each command's declared
// keys and types before its handler runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace quillon {

struct AppState;

enum class ArgType { String, Boolean, Integer, Number, StringList };

struct ArgSpec {
  std::string key;
  ArgType type;
  bool optional = false;
};

// A handler's own failure: the page's call is rejected with this text.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Arguments after checking: accessors never fail for declared keys.
class Args {
 public:
  explicit Args(const Json& object) : object_(object) {}
  std::string str(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::uint32_t integer(const std::string& key) const;
  double number(const std::string& key) const;
  std::vector<std::string> strings(const std::string& key) const;
  std::optional<std::string> opt_str(const std::string& key) const;
  std::optional<bool> opt_bool(const std::string& key) const;
  std::optional<std::uint32_t> opt_integer(const std::string& key) const;
  std::optional<double> opt_number(const std::string& key) const;
  const Json& raw() const { return object_; }

 private:
  const Json* find(const std::string& key) const;
  const Json& object_;
};

using Handler = std::function<Json(AppState&, const Args&)>;

struct CommandResult {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
};

// A command that waits on the network is split in two. The handler itself runs
// where quick commands run, one at a time, and may throw CommandError; the
// continuation it returns runs later on the network worker and its value (or
// error) is the reply. Continuations hold copies, never the Args or a lock
// guard. An empty continuation means the reply is null.
using Continuation = std::function<Json()>;
using DeferredHandler = std::function<Continuation(AppState&, const Args&)>;
// Called exactly once, on the calling thread or on the network worker.
using Reply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  void add(std::string name, std::vector<ArgSpec> args, Handler handler);
  void add_deferred(std::string name, std::vector<ArgSpec> args, DeferredHandler handler);
  // The whole handler runs on the network worker with a copy of the arguments;
  // the AppState it is given must outlive it (it lives for the process).
  void add_on_worker(std::string name, std::vector<ArgSpec> args, Handler handler);

  bool has(std::string_view name) const;
  bool runs_on_worker(std::string_view name) const;
  std::vector<std::string> names() const;

  // Unknown names and bad arguments are rejected before any handler runs.
  // Handler exceptions become error texts (PoisonedLock gives the poisoned-lock text).
  // Waits for a deferred command's continuation, running it on this thread.
  CommandResult invoke(std::string_view name, const Json& args, AppState& state) const;
  // Quick commands and rejections reply before this returns; a deferred
  // command replies from the network worker once its continuation is done.
  void invoke_async(std::string_view name, const Json& args, AppState& state, Reply reply) const;

 private:
  struct Command {
    std::vector<ArgSpec> args;
    Handler quick;             // set for quick commands
    DeferredHandler deferred;  // set for the others
  };
  // The command when the call is well formed, else the rejection.
  const Command* check(std::string_view name, const Json& object, CommandResult& rejection) const;
  // The quick result, or the serial phase's error, or (ok with `next` set) the continuation to run.
  CommandResult run_serial(const Command& cmd, const Json& object, AppState& state, Continuation& next) const;

  std::unordered_map<std::string, Command> commands_;
};

// Error texts of rejected calls.
std::string unknown_command_text(std::string_view name);
std::string missing_arg_text(std::string_view command, std::string_view key);
std::string mistyped_arg_text(std::string_view command, std::string_view key, const Json& found, ArgType expected);

}  // namespace quillon
