#pragma once
// How quillon-headless runs a command that arrived over HTTP. Requests come on
// many server threads; the quick part of every command runs under one lock, so
// commands still run one at a time as on a window shell's event loop, while a
// network command's wait happens on the network worker outside that lock.
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/dispatcher.h"

namespace quillon {

// `reply` is called once: after `serial` has been released again when the
// answer is ready at once, otherwise later from the network worker.
void serve_command(const Dispatcher& dispatcher, AppState& state, std::mutex& serial, const std::string& command,
                   const Json& args, Reply reply);

}  // namespace quillon
