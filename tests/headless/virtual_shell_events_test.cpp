#include <gtest/gtest.h>

#include "platform/virtual_shell.h"

namespace quillon {
namespace {

// quillon-headless runs for days on this shell: what it remembers of the
// events it passed on must stay bounded, while every event still reaches the sink.
TEST(VirtualWebShellEvents, RemembersOnlyTheRecentOnesButForwardsAll) {
  VirtualWebShell shell;
  int forwarded = 0;
  shell.set_event_sink([&](const std::string&, const Json&) { ++forwarded; });
  const int total = static_cast<int>(VirtualWebShell::kRecentEvents) * 4 + 3;
  for (int i = 0; i < total; ++i) shell.emit("burst-start", i);
  EXPECT_EQ(forwarded, total);
  const auto kept = shell.events();
  ASSERT_EQ(kept.size(), VirtualWebShell::kRecentEvents);
  EXPECT_EQ(kept.front().second, total - static_cast<int>(VirtualWebShell::kRecentEvents));
  EXPECT_EQ(kept.back().second, total - 1);
}

}  // namespace
}  // namespace quillon
