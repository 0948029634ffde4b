// Account commands: the browser sign-in as the sign-in window drives it.
#include <chrono>

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/commands/ipc.hpp"
#include "app/poke.hpp"
#include "app/windows.hpp"
#include "auth/reach.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "endpoints/endpoints.hpp"
#include "queue/handle/upload_queue.hpp"
#include "runtime/account.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib {
namespace ipc {

void open_in_browser(shell::Shell& shell, std::string_view url) {
  if (!shell.open_url(url)) base::log::warn(app::commands::kTarget, "the system browser could not be opened");
}

}  // namespace ipc

namespace app::commands {

base::rt::Task<Answer> sign_in_start(App& app, Args args) {
  auto session = app.services.session;
  if (!session) co_return std::unexpected(args.no_service("session"));
  auto code = args.string("locale");
  if (!code) co_return std::unexpected(std::move(code.error()));

  session->set_locale(locale::Locale::from_code(*code));
  std::shared_ptr<auth::reach::ServerCheck> check = auth::reach::HttpServerCheck::with_timeout(std::chrono::seconds(6));
  auto shell = app.shell;
  auth::loopback::NoticeFn notice = [shell](auth::SignInNotice n) { ipc::emit_sign_in_notice(*shell, n); };
  auth::session::OpenerFn open = [shell](const std::string& link) { ipc::open_in_browser(*shell, link); };
  url::Url web = app.website;
  auto account = co_await auth::session::AuthSession::sign_in_checked(session, std::move(web), std::move(check),
                                                                       std::move(notice), std::move(open));
  if (account) {
    hide_window(app, kSignIn);
    if (app.services.queue) app.services.queue->wake();
    // The workspace settings of the new account are fetched at once, not at the next round.
    if (app.services.poke) app.services.poke->poke();
    show_first_run_if_needed(app);
    co_return Json(nullptr);
  }
  const std::string kind(account.error().kind_text());
  base::log::info(kTarget, "sign-in did not finish: {}", kind);
  // Nobody is signed in any more: the UI must not keep showing the previous user.
  if (auto memory = app.services.account; memory && !session->account()) {
    if (memory->get()) memory->write(std::nullopt);
  }
  co_return std::unexpected(kind);
}

Answer sign_in_reopen(App& app, const Args& args) {
  auto session = app.services.session;
  if (!session) return std::unexpected(args.no_service("session"));
  if (auto link = session->current_link()) ipc::open_in_browser(*app.shell, link->href());
  return Json(nullptr);
}

Answer sign_in_cancel(App& app, const Args& args) {
  auto session = app.services.session;
  if (!session) return std::unexpected(args.no_service("session"));
  session->cancel_sign_in();
  return Json(nullptr);
}

}  // namespace app::commands
}  // namespace movrel_desktop_lib
