// The shell's own start, as the app makes it: "sign-in" is shown, or its page prepared first and
// the window shown later. Its page loads first, the hidden pages one at a time after it, and a page
// that loads late still follows the native state as closely as one that loaded first.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell_config/shell_config.hpp"
#include "support/eventually.hpp"
#include "support/gtk_session.hpp"

namespace movrel_desktop_lib::shell {
namespace {

using movrel_desktop_lib::testing::eventually;

std::shared_ptr<GtkShell> g_shell;

// A page that says when its script starts and when it has loaded, and keeps the native state the
// way the app's page does: it follows "snapshot", then fetches; any event outranks the fetch.
PageResponse marking_page(std::string_view path) {
  if (path == "/app.js") {
    return {200, "text/javascript", {},
            "const call = async (cmd, args) => {\n"
            "  const answer = JSON.parse(await window.webkit.messageHandlers.movrel.postMessage(JSON.stringify({cmd, args})));\n"
            "  if (answer.ok) return answer.value;\n"
            "  throw new Error(answer.error);\n"
            "};\n"
            "let seen = false;\n"
            "window.__state = null;\n"
            "window.__movrelEvent = (e) => { seen = true; window.__state = e.payload.n; };\n"
            "call('mark', {what: 'started'});\n"
            "addEventListener('load', () => call('mark', {what: 'loaded'}));\n"
            "call('plugin:event|listen', {event: 'snapshot', handler: 1})\n"
            "  .then(() => call('get_snapshot', {}))\n"
            "  .then((s) => { if (!seen) window.__state = s.n; window.__following = true; });\n"};
  }
  return {200, "text/html; charset=utf-8", {},
          "<!doctype html><html><head><script type=\"module\" src=\"/app.js\"></script></head>"
          "<body><p>start order</p></body></html>"};
}

std::mutex g_mu;
std::vector<std::string> g_marks;  // "label what", in the order the main thread got them
std::atomic<int> g_state{0};

bool answer(Invocation& call) {
  if (call.name == "mark") {
    auto args = base::json::parse(call.args);
    std::lock_guard lock(g_mu);
    g_marks.push_back(call.label + " " + (args ? (*args)["what"].get<std::string>() : "?"));
    call.reply.ok(nullptr);
    return true;
  }
  if (call.name == "get_snapshot") {
    base::json::Value state = base::json::Value::object();
    state["n"] = g_state.load();
    call.reply.ok(state);
    return true;
  }
  return false;
}

std::vector<std::string> marks() {
  std::lock_guard lock(g_mu);
  return g_marks;
}

void mark(std::string what) {
  std::lock_guard lock(g_mu);
  g_marks.push_back(std::move(what));
}

bool has_mark(std::string_view what) {
  const auto all = marks();
  return std::find(all.begin(), all.end(), what) != all.end();
}

// The order checks need the shell's first start, which ctest gives each test (a process each).
bool first_start() {
  static std::atomic<bool> started{false};
  return !started.exchange(true);
}

// "sign-in" first, then `between`, then every other window in list order.
std::vector<std::string> sign_in_first(const std::vector<std::string>& between) {
  std::vector<std::string> expected = {"sign-in started", "sign-in loaded"};
  expected.insert(expected.end(), between.begin(), between.end());
  for (const auto& spec : window_specs(shell_config::configuration())) {
    if (spec.label == "sign-in") continue;
    expected.push_back(spec.label + " started");
    expected.push_back(spec.label + " loaded");
  }
  return expected;
}

TEST(StartOrder, TheShownPageLoadsFirstAndTheHiddenOnesOneAtATimeAfterIt) {
  ASSERT_NE(g_shell, nullptr);
  if (!first_start()) GTEST_SKIP() << "needs a shell of its own";
  ASSERT_TRUE(g_shell->show("sign-in"));
  const auto expected = sign_in_first({});
  ASSERT_TRUE(eventually([&] { return marks().size() == expected.size(); }));
  EXPECT_EQ(marks(), expected);
}

TEST(StartOrder, APreparedPageLoadsHiddenAndTheOthersWaitUntilItIsShown) {
  ASSERT_NE(g_shell, nullptr);
  if (!first_start()) GTEST_SKIP() << "needs a shell of its own";
  ASSERT_TRUE(g_shell->prepare("sign-in"));
  ASSERT_TRUE(eventually([] { return g_shell->page_loaded("sign-in").value_or(false) && has_mark("sign-in loaded"); }));
  // A page starts loading the moment it is asked to.
  for (const auto& spec : window_specs(shell_config::configuration())) {
    if (spec.label == "sign-in") continue;
    EXPECT_EQ(g_shell->current_uri(spec.label).value_or("?"), "") << spec.label;
  }
  // What changed while the window was hidden is what it shows.
  base::json::Value state = base::json::Value::object();
  state["n"] = g_state = 41;
  ASSERT_TRUE(g_shell->emit("snapshot", state));
  ASSERT_TRUE(eventually([] {
    return movrel_desktop_lib::testing::page_eval(*g_shell, "sign-in", "return window.__state;") == "41";
  }));
  mark("shown");
  ASSERT_TRUE(g_shell->show("sign-in"));
  const auto expected = sign_in_first({"shown"});
  ASSERT_TRUE(eventually([&] { return marks().size() == expected.size(); }));
  EXPECT_EQ(marks(), expected);
}

TEST(StartOrder, APageThatLoadedLateHoldsTheNewestStateLikeTheOthers) {
  ASSERT_NE(g_shell, nullptr);
  if (first_start()) {
    ASSERT_TRUE(g_shell->show("sign-in"));
  }
  // The state changes all through the loading; each change is announced to every window.
  std::atomic<bool> done{false};
  std::thread changes([&] {
    while (!done) {
      base::json::Value state = base::json::Value::object();
      state["n"] = ++g_state;
      (void)g_shell->emit("snapshot", state);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto windows = window_specs(shell_config::configuration());
  const bool following = eventually([&] {
    for (const auto& spec : windows) {
      if (movrel_desktop_lib::testing::page_eval(*g_shell, spec.label, "return window.__following === true;") != "true") {
        return false;
      }
    }
    return true;
  });
  done = true;
  changes.join();
  ASSERT_TRUE(following);
  // Whether a page heard the last change or loaded after it, it holds it now.
  const std::string newest = std::to_string(g_state.load());
  for (const auto& spec : windows) {
    SCOPED_TRACE(spec.label);
    EXPECT_TRUE(eventually([&] {
      return movrel_desktop_lib::testing::page_eval(*g_shell, spec.label, "return window.__state;") == newest;
    }));
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::shell

int main(int argc, char** argv) {
  namespace support = movrel_desktop_lib::testing;
  using movrel_desktop_lib::shell::GtkShell;
  ::testing::InitGoogleTest(&argc, argv);
  auto options = support::stand_in_shell_options();
  options.responder = movrel_desktop_lib::shell::marking_page;
  // Only the window shown or prepared may start the loading here, however slow the machine.
  options.hidden_pages_after = std::chrono::hours(1);
  return support::run_beside_gtk_shell(std::move(options), movrel_desktop_lib::shell::g_shell, [](GtkShell& shell) {
    shell.set_command_handler(movrel_desktop_lib::shell::answer);
  });
}
