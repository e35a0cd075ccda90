#pragma once
// Every window call of a shell on a label it does not know, with what each gave,
// so each back end's test can check they all fail the same way.
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quillon::testing {

struct UnknownWindowAnswers {
  std::vector<std::pair<std::string, Result<void>>> errors;  // operation, its answer
  bool has_window = true;
  bool any_query_answered = true;
};

inline UnknownWindowAnswers ask_unknown_window(WebShell& shell, const std::string& label) {
  UnknownWindowAnswers a;
  a.errors = {
      {"eval", shell.eval(label, "1")},
      {"show", shell.show(label)},
      {"hide", shell.hide(label)},
      {"minimize", shell.minimize(label)},
      {"focus", shell.focus(label)},
      {"set_size", shell.set_size(label, {300, 200})},
      {"set_position", shell.set_position(label, {10, 20})},
      {"set_always_on_top", shell.set_always_on_top(label, true)},
      {"start_drag", shell.start_drag(label)},
      {"close", shell.close(label)},
  };
  a.has_window = shell.has_window(label);
  a.any_query_answered = shell.outer_position(label) || shell.inner_size(label) || shell.outer_size(label) ||
                         shell.is_visible(label) || shell.is_minimized(label);
  return a;
}

}  // namespace quillon::testing
