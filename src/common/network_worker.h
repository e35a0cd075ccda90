#pragma once
// The thread on which the network part of commands runs, one task at a time in
// the order they were posted, so that a slow or silent service holds up only
// other network work and never the windows. Started on first use, it runs
// until stop_network_worker.
#include <functional>

namespace quillon {

// Tasks must not throw; one that does is logged and dropped.
void post_to_network_worker(std::function<void()> task);

// Lets the task under way finish, drops the queued ones and joins the thread;
// tasks posted afterwards are dropped too (their commands never answer).
void stop_network_worker();

}  // namespace quillon
