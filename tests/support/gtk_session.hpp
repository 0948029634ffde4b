#pragma once
// The real window shell in a test program. The toolkit belongs to the process's main thread (it
// tears itself down there at exit), so the shell runs there and the tests run beside it, as the
// app's other threads would. The program runs under tests/shell_gtk/with_display, which gives it a
// private display, window manager and session bus.
//
//   std::shared_ptr<shell::GtkShell> g_shell;   // what the tests drive
//   int main(int argc, char** argv) {
//     ::testing::InitGoogleTest(&argc, argv);
//     return testing::run_beside_gtk_shell(testing::stand_in_shell_options(), g_shell);
//   }
//
// A check then waits for what a page did, with a bound: `page_ready(*g_shell, "tray")`, then
// `page_eval(*g_shell, "tray", "return await call('macos_major', {});")`.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell_config/shell_config.hpp"
#include "support/eventually.hpp"
#include "web_assets/web_assets.hpp"

namespace movrel_desktop_lib::testing {

// A stand-in for the app's page, served under the app's own policy: shows its label, offers
// `call(cmd, args)` over the bridge's wire (resolves with the value, throws the error text),
// collects every event it subscribed to in `window.__events`, and carries an inline script that
// the policy must block.
inline shell::PageResponse stand_in_page(std::string_view path) {
  static const std::string kPolicy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: app://localhost";
  static const std::map<std::string, shell::PageResponse, std::less<>> table = {
      {"/index.html",
       {200, "text/html; charset=utf-8", {{"Content-Security-Policy", kPolicy}},
        "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/style.css\">"
        "<script type=\"module\" src=\"/app.js\"></script></head><body><h1 id=\"label\"></h1>"
        "<p>window shell check</p><script>window.__inline = true;</script></body></html>"}},
      {"/style.css", {200, "text/css", {}, "body { background: #e8f0ff; color: #123; font: 28px sans-serif; }"}},
      {"/app.js",
       {200, "text/javascript", {},
        "window.__events = [];\n"
        "window.__movrelEvent = (e) => { window.__events.push(e); };\n"
        "window.call = async (cmd, args) => {\n"
        "  const text = await window.webkit.messageHandlers.movrel.postMessage(JSON.stringify({cmd, args}));\n"
        "  const answer = JSON.parse(text);\n"
        "  if (answer.ok) return answer.value;\n"
        "  throw new Error(answer.error);\n"
        "};\n"
        "document.getElementById('label').textContent = window.__MOVREL_LABEL__;\n"
        "requestAnimationFrame(() => requestAnimationFrame(() => { document.body.dataset.painted = '1'; }));\n"
        "document.body.dataset.ready = '1';\n"}},
  };
  auto it = table.find(path);
  return it != table.end() ? it->second : table.find("/index.html")->second;
}

// The shell as start-up builds it from the shell context (the six windows, the grant, the icon),
// with the stand-in page in place of the app's own, whose views need the native side's state to
// show anything.
inline shell::GtkShell::Options stand_in_shell_options() {
  auto context =
      std::make_shared<const shell_config::ShellContext>(shell_config::create_context(web_assets::embedded()));
  auto options = shell::GtkShell::options_for(context);
  options.responder = stand_in_page;
  return options;
}

// Creates the shell on this (the main) thread, runs `prepare` there before the loop starts, runs every
// test on a thread of its own with `shell` set, and ends the shell's loop when they are done. Without
// a display every test fails at its start (its `shell` is null).
inline int run_beside_gtk_shell(shell::GtkShell::Options options, std::shared_ptr<shell::GtkShell>& shell,
                                const std::function<void(shell::GtkShell&)>& prepare = {}) {
  // Line by line, so that a run stopped from outside still shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  auto created = shell::GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "no shell: %s\n", created.error().message().c_str());
    return RUN_ALL_TESTS();
  }
  shell = std::move(*created);
  if (prepare) prepare(*shell);
  int rc = 1;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    shell->exit(0);
  });
  shell->run();
  tests.join();
  shell.reset();
  return rc;
}

// Runs `script` as the body of an async function in the page of window `label`: its value as JSON
// text, or "error: " and the shell's text.
inline std::string page_eval(shell::GtkShell& shell, std::string_view label, std::string_view script) {
  auto value = shell.evaluate(label, script);
  return value ? *value : "error: " + value.error().message();
}

// For answers whose key order matters: the page hands back the JSON text it produced itself.
inline std::string page_text(shell::GtkShell& shell, std::string_view label, std::string_view script) {
  auto parsed = base::json::parse(page_eval(shell, label, script));
  return parsed && parsed->is_string() ? parsed->get<std::string>() : "not a text";
}

// True once the stand-in page of window `label` has run its script.
inline bool page_ready(shell::GtkShell& shell, std::string_view label) {
  return eventually([&] { return page_eval(shell, label, "return document.body?.dataset.ready === '1';") == "true"; });
}

}  // namespace movrel_desktop_lib::testing
