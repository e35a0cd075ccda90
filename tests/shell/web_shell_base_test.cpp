/*
 * Exercises the calls that a web shell back end inherits: a window is named by label, looked up,
 * and the work goes through the shell thread to a back-end hook. CountingShell is a minimal back
 * end that runs tasks inline, counts the hooks that reach each window and answers with one
 * settable result, so a test can tell a failure made by the base class from one made by the back
 * end. One test puts the same unknown-label questions to VirtualWebShell, because both shells must
 * word the failure alike. The tests share no state; each opens the window `main` in a shell of its
 * own first.
 */
#include <gtest/gtest.h>

#include "platform/web_shell_base.h"
#include "platform/virtual_shell.h"
#include "support/failure_text.h"
#include "support/unknown_window.h"

namespace quillon {
namespace {

using quillon::testing::failure_text;

// A back end whose windows are counters of the hooks that reached them, and
// whose thread can stop answering.
struct CountingWindow {
  int calls = 0;
};

class CountingShell : public WebShellBase<CountingWindow> {
 public:
  bool answers = true;
  // Default-made it is a success, so a new shell accepts everything until a test assigns an error
  // here.
  Result<void> refusal;  // what every hook answers
  int last_closed = 0;

  std::optional<std::string> resource_dir() override { return std::nullopt; }
  void emit(const std::string&, const Json&) override {}
  void exit(int) override {}
  // Gives -1 for a label that is not open, so a missing window can't be mistaken for one that no
  // hook has reached yet (0).
  int calls(const std::string& label) {
    auto w = find(label);
    return w == nullptr ? -1 : w->calls;
  }

 protected:
  // Runs the task inline, so its effects are visible as soon as the call returns. When `answers`
  // is false the task is dropped, not queued; nothing runs later when the flag is set back.
  bool run_on_shell_thread(std::function<void()> task) override {
    if (!answers) return false;
    task();
    return true;
  }
  Result<void> hit(CountingWindow& w) {
    ++w.calls;
    return refusal;
  }
  // Does not count, unlike the hooks that go through hit(), so a window that was just created
  // still stands at 0 calls.
  Result<void> create_window_impl(const WindowSpec&, CountingWindow&) override { return refusal; }
  Result<void> close_impl(CountingWindow& w) override { return hit(w); }
  void last_window_closed_impl() override { ++last_closed; }
  Result<void> eval_impl(CountingWindow& w, const std::string&) override { return hit(w); }
  Result<void> show_impl(CountingWindow& w) override { return hit(w); }
  Result<void> hide_impl(CountingWindow& w) override { return hit(w); }
  Result<void> minimize_impl(CountingWindow& w) override { return hit(w); }
  Result<void> focus_impl(CountingWindow& w) override { return hit(w); }
  Result<void> set_size_impl(CountingWindow& w, Size) override { return hit(w); }
  Result<void> set_position_impl(CountingWindow& w, Point) override { return hit(w); }
  Result<void> set_always_on_top_impl(CountingWindow& w, bool) override { return hit(w); }
  Result<void> set_opacity_impl(CountingWindow& w, double) override { return hit(w); }
  Result<void> start_drag_impl(CountingWindow& w) override { return hit(w); }
  // The queries answer with fixed, distinct values, so a mixed-up coordinate or hook shows in the
  // test. outer_size is the one that has no answer.
  std::optional<Point> outer_position_impl(CountingWindow&) override { return Point{1, 2}; }
  std::optional<Size> inner_size_impl(CountingWindow&) override { return Size{3, 4}; }
  std::optional<Size> outer_size_impl(CountingWindow&) override { return std::nullopt; }
  std::optional<bool> is_visible_impl(CountingWindow&) override { return true; }
  std::optional<bool> is_minimized_impl(CountingWindow&) override { return false; }
};

WindowSpec window_spec(const std::string& label) {
  WindowSpec s;
  s.label = label;
  return s;
}

void expect_all_not_found(WebShell& shell, const std::string& label) {
  auto a = quillon::testing::ask_unknown_window(shell, label);
  for (const auto& [op, answer] : a.errors) {
    EXPECT_EQ(failure_text(answer), "window not found: " + label) << op;
    // Only a failed answer has a kind to compare; a success has already failed the text check
    // above.
    if (!answer) {
      EXPECT_EQ(answer.kind(), ErrorKind::NotFound) << op;
    }
  }
  EXPECT_FALSE(a.has_window);
  EXPECT_FALSE(a.any_query_answered);
}

TEST(WebShellBase, UnknownLabelFailsEveryCallWithTheSameTextAndReachesNoHook) {
  CountingShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  expect_all_not_found(shell, "mini");
  // The open window must stay untouched too: a lookup that fell back to some other window would
  // raise this count.
  EXPECT_EQ(shell.calls("main"), 0);
  EXPECT_EQ(shell.last_closed, 0);
}

TEST(WebShellBase, VirtualShellGivesTheSameTextsForAnUnknownLabel) {
  VirtualWebShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  expect_all_not_found(shell, "mini");
  EXPECT_TRUE(shell.has_window("main"));
}

TEST(WebShellBase, KnownLabelReachesTheHookAndPassesItsAnswerOn) {
  CountingShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  EXPECT_TRUE(shell.show("main").ok());
  EXPECT_EQ(shell.calls("main"), 1);
  EXPECT_EQ(shell.outer_position("main")->y, 2);
  EXPECT_EQ(shell.inner_size("main")->height, 4);
  EXPECT_FALSE(shell.outer_size("main")) << "a hook's empty answer stays empty";
  shell.refusal = make_error("refused");
  EXPECT_EQ(failure_text(shell.set_size("main", {1, 1})), "refused");
  // The close hook runs but refuses, so the window has to stay registered and the last-window hook
  // must not fire.
  EXPECT_EQ(failure_text(shell.close("main")), "refused");
  EXPECT_TRUE(shell.has_window("main")) << "a refused close keeps the window";
  EXPECT_EQ(shell.last_closed, 0);
}

TEST(WebShellBase, CreateRefusesADuplicateAndKeepsNothingTheBackEndRefused) {
  CountingShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  // The back end would still accept at this point, so this error can only come from the label
  // check in the base class.
  EXPECT_EQ(failure_text(shell.create_window(window_spec("main"))), "a window labelled `main` already exists");
  EXPECT_EQ(shell.create_window(window_spec("main")).error().kind, ErrorKind::Exists);
  shell.refusal = make_error("no display");
  EXPECT_EQ(failure_text(shell.create_window(window_spec("mini"))), "no display");
  EXPECT_FALSE(shell.has_window("mini"));
}

TEST(WebShellBase, ClosingTheLastWindowTellsTheBackEndOnce) {
  CountingShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  ASSERT_TRUE(shell.create_window(window_spec("mini")).ok());
  EXPECT_TRUE(shell.close("mini").ok());
  EXPECT_EQ(shell.last_closed, 0);
  EXPECT_FALSE(shell.has_window("mini"));
  EXPECT_TRUE(shell.close("main").ok());
  EXPECT_EQ(shell.last_closed, 1);
  // Closing again finds no window, and the count below stays at 1: the last-window hook follows a
  // real close, not an empty shell.
  EXPECT_EQ(failure_text(shell.close("main")), "window not found: main");
  EXPECT_EQ(shell.last_closed, 1);
}

TEST(WebShellBase, AShellThreadThatDoesNotAnswerFailsCallsWithoutGuessing) {
  CountingShell shell;
  ASSERT_TRUE(shell.create_window(window_spec("main")).ok());
  shell.answers = false;
  EXPECT_EQ(failure_text(shell.show("main")), "the window thread did not answer");
  EXPECT_EQ(shell.hide("main").error().kind, ErrorKind::NoAnswer);
  EXPECT_EQ(failure_text(shell.create_window(window_spec("mini"))), "the window thread did not answer");
  EXPECT_EQ(failure_text(shell.close("main")), "the window thread did not answer");
  // The window does exist, but without the thread nobody can say so. is_visible is empty rather
  // than false here, as its hook would have answered true.
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_FALSE(shell.is_visible("main"));
  shell.answers = true;
  // The close that got no answer removed nothing, and the count of 0 below shows that no dropped
  // task ran afterwards.
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_EQ(shell.calls("main"), 0);
}

}  // namespace
}  // namespace quillon
