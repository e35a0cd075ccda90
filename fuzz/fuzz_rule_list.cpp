// Any text the rule reader accepts must come back unchanged through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quillon::RuleSet rules;
  std::string error;
  if (!quillon::read_rule_list_text(text, rules, error)) {
    // A refusal must carry its reason: a text turned down with an empty error fails the run just
    // as a broken round trip does.
    if (error.empty()) {
      std::fprintf(stderr, "rejected without an error text\n");
      std::abort();
    }
    return 0;
  }
  const std::string written = quillon::write_rule_list(rules);
  quillon::RuleSet back;
  if (!quillon::read_rule_list_text(written, back, error)) {
    std::fprintf(stderr, "written list does not read back: %s\n%s\n", error.c_str(), written.c_str());
    std::abort();
  }
  // The parsed rules are compared rather than the texts, so an input laid out differently from the
  // writer's own form still passes when both read as the same rules.
  if (back != rules) {
    std::fprintf(stderr, "round trip changed the rules:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
