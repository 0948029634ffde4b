#pragma once
// The sign-in resume at launch: turns the stored refresh token back into a live session once, tells
// the recorder how that went, and keeps trying with growing pauses (5 s doubling to 5 min) while
// the service cannot be reached or the workspace is inactive. After every attempt the upload queue
// is woken and the settings task poked, so both act on the session as it now stands.
//
//   app::spawn_resume(app, session, memory, [poke] { poke->notify(); }, runtime, queue,
//                     [&app] { app::show_first_run_if_needed(app); });
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/device_api.hpp"
#include "auth/session.hpp"
#include "base/rt.hpp"
#include "tray/snapshot.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib {
namespace runtime {
class Runtime;
namespace account {
class AccountMemory;
}
}  // namespace runtime
namespace queue {
class UploadQueue;
}

namespace app {

struct App;

inline constexpr std::chrono::seconds kResumeFirstPause{5};
inline constexpr std::chrono::seconds kResumeLongestPause{300};

// What the resume acts on. An empty `set_line` stands for a runtime that did not start, an empty
// `wake_queue` for a queue that did not open.
struct ResumeParts {
  // One attempt: the account, none when no sign-in is stored, or the refusal.
  std::function<base::rt::Task<api::Result<std::optional<auth::session::Account>>>()> attempt;
  std::function<void(std::optional<tray::snapshot::Attention>)> set_line;
  std::function<bool()> remembers_account;
  std::function<void()> forget_account;
  std::function<void()> show_first_run_if_needed;  // blocking; run on the blocking pool
  std::function<void()> wake_queue;
  std::function<void()> poke_settings;
  std::shared_ptr<update::Timer> timer;
};

// The task body; ends after the first attempt that is not retried.
base::rt::Task<void> resume_sign_in(ResumeParts parts);

void spawn_resume(const App& app, std::shared_ptr<auth::session::AuthSession> session,
                  std::shared_ptr<runtime::account::AccountMemory> memory, std::function<void()> poke_settings,
                  std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<queue::UploadQueue> queue,
                  std::function<void()> show_first_run_if_needed);

}  // namespace app
}  // namespace movrel_desktop_lib
