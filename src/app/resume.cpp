#include "app/resume.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "base/log.hpp"
#include "queue/handle/upload_queue.hpp"
#include "runtime/account.hpp"
#include "runtime/runtime.hpp"

namespace movrel_desktop_lib::app {

namespace {

constexpr std::string_view kResumeLog = "movrel_desktop_lib::app";

using Kind = api::errors::ErrorCode::Kind;
using tray::snapshot::Attention;

struct AfterFailure {
  std::optional<Attention> line;
  bool forget = false;
  bool retry = true;
};

AfterFailure after(const api::errors::ErrorCode& code) {
  if (code.is(Kind::unauthenticated) || code.is(Kind::invalid_grant) || code.is(Kind::device_revoked))
    return {std::nullopt, true, false};
  if (code.is(Kind::app_outdated)) return {Attention::AppOutdated, false, false};
  if (code.is(Kind::workspace_inactive)) return {Attention::WorkspaceInactive, false, true};
  return {};
}

}  // namespace

base::rt::Task<void> resume_sign_in(ResumeParts parts) {
  std::chrono::seconds pause = kResumeFirstPause;
  for (;;) {
    bool retry = false;
    auto outcome = co_await parts.attempt();
    if (outcome && *outcome) {
      base::log::info(kResumeLog, "resumed the sign-in");
      if (parts.set_line) parts.set_line(std::nullopt);
      auto show = [&parts] { parts.show_first_run_if_needed(); };
      try {
        co_await base::rt::run_blocking(show);
      } catch (const std::exception& e) {
        base::log::debug(kResumeLog, "the first-run check failed: {}", e.what());
      }
    } else if (outcome) {
      base::log::info(kResumeLog, "not signed in");
      if (parts.remembers_account()) parts.forget_account();
    } else {
      const auto& code = outcome.error().code;
      base::log::warn(kResumeLog, "could not resume the sign-in: {}", code.as_wire());
      const AfterFailure next = after(code);
      if (parts.set_line) parts.set_line(next.line);
      if (next.forget && parts.remembers_account()) parts.forget_account();
      retry = next.retry;
    }

    if (parts.wake_queue) parts.wake_queue();
    parts.poke_settings();
    if (!retry) co_return;
    const auto wait_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(pause).count());
    co_await parts.timer->sleep_until(parts.timer->now_ms() + wait_ms);
    pause = std::min(pause * 2, kResumeLongestPause);
  }
}

void spawn_resume(const App& app, std::shared_ptr<auth::session::AuthSession> session,
                  std::shared_ptr<runtime::account::AccountMemory> memory, std::function<void()> poke_settings,
                  std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<queue::UploadQueue> queue,
                  std::function<void()> show_first_run_if_needed) {
  ResumeParts parts;
  parts.attempt = [session] { return auth::session::AuthSession::resume(session); };
  if (runtime) parts.set_line = [runtime](std::optional<Attention> line) { runtime->set_resume_line(line); };
  parts.remembers_account = [memory] { return memory->get().has_value(); };
  parts.forget_account = [memory] { memory->write(std::nullopt); };
  parts.show_first_run_if_needed = std::move(show_first_run_if_needed);
  if (queue) parts.wake_queue = [queue] { queue->wake(); };
  parts.poke_settings = std::move(poke_settings);
  parts.timer = update::steady_timer();
  app.tasks->spawn(resume_sign_in(std::move(parts)), "sign-in-resume");
}

}  // namespace movrel_desktop_lib::app
