#include "headless/serve_command.h"

#include <memory>
#include <optional>
#include <utility>

namespace quillon {

void serve_command(const Dispatcher& dispatcher, AppState& state, std::mutex& serial, const std::string& command,
                   const Json& args, Reply reply) {
  // An answer given while `serial` is held waits until it is released, so the
  // caller's reply never runs under the lock (it may block on the connection).
  struct Handover {
    std::mutex mutex;
    bool released = false;
    std::optional<CommandResult> early;
    Reply reply;
  };
  auto handover = std::make_shared<Handover>();
  handover->reply = std::move(reply);
  {
    std::lock_guard<std::mutex> l(serial);
    dispatcher.invoke_async(command, args, state, [handover](CommandResult r) {
      {
        std::lock_guard<std::mutex> h(handover->mutex);
        if (!handover->released) {
          handover->early = std::move(r);
          return;
        }
      }
      handover->reply(std::move(r));
    });
  }
  std::optional<CommandResult> early;
  {
    std::lock_guard<std::mutex> h(handover->mutex);
    handover->released = true;
    early = std::move(handover->early);
  }
  if (early) handover->reply(std::move(*early));
}

}  // namespace quillon
