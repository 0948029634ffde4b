#pragma once
// One running instance per user: the first process takes a name (an abstract local socket) and
// listens on it; a later launch hands its arguments and working folder to it and ends. The name has
// no permissions, so both ends check who is on the other one: a launch is heard only from this
// user, and is handed over only to a listener of this user (one of another user who took the name
// first gets nothing, and the launch starts normally). The listener runs on its own thread
// "single-instance" and serves every peer at once, each within a deadline for its whole message,
// so a peer that sends slowly holds up no other launch.
//
// A launch that finds the name held by a process it cannot tell (another user's, one that does not
// answer) is the instance all the same: its listener takes the name as soon as it is free, so later
// launches are handed to it. An instance on its way out lets go of the name first, so that a launch
// meanwhile is not handed to it.
//
//   auto claim = SingleInstance::claim("com.movrel.desktop", args, cwd);
//   if (claim && !*claim) return 0;                         // handed over to the running one
//   (*claim)->listen([&](auto args, auto cwd) { shell.second_launch(args, cwd); });
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/timing.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The user on the other end of a connected socket; none when the system cannot tell.
  using PeerUid = std::function<std::optional<uid_t>(int socket)>;
  // The socket's own credentials (SO_PEERCRED).
  static std::optional<uid_t> socket_peer_uid(int socket);

  struct Deps {
    // Who is on the other end: of each later launch, and of the listener a launch finds.
    PeerUid peer_uid = socket_peer_uid;
    // Paces the tries for a taken name and the reports of refused users.
    std::shared_ptr<base::timing::Timing> timing = base::timing::shared_real();
  };

  // The instance, or null after handing `args` and `cwd` to the running one; an error only when
  // the name cannot be used at all.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view app_id, const std::vector<std::string>& args,
                                                       const std::string& cwd) {
    return claim(app_id, args, cwd, Deps{});
  }
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view app_id, const std::vector<std::string>& args,
                                                       const std::string& cwd, Deps deps);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Why the name was not this instance's at the claim (its holder could not be told of the
  // launch); none when it was.
  const std::optional<ShellError>& unclaimed() const { return unclaimed_; }

  // Starts hearing later launches (first taking the name, when it was not free); `handler` runs on
  // the listener thread.
  void listen(Handler handler);

  // Hears no more launches and lets go of the name (on the listener thread, at once unless it is
  // inside `handler`). Never waits, so the main thread may call it while `handler` waits for it.
  void stop_listening();

  // A later launch's whole message must arrive within this time.
  static constexpr std::chrono::seconds kMessageDeadline{5};
  // How often a name held by someone else is tried again.
  static constexpr std::chrono::milliseconds kRetakeEvery{2'000};
  // Connections of another user are logged at most this often, as a count.
  static constexpr std::chrono::minutes kRefusedReportEvery{1};

 private:
  SingleInstance(std::string app_id, int listen_fd, int stop_fd, Deps deps, std::optional<ShellError> unclaimed)
      : app_id_(std::move(app_id)),
        listen_fd_(listen_fd),
        stop_fd_(stop_fd),
        deps_(std::move(deps)),
        unclaimed_(std::move(unclaimed)) {}
  bool take_name_when_free();
  void serve(const Handler& handler);
  bool same_user(int fd) const;
  void report_refused(bool ending);
  std::optional<int> refused_report_in_ms() const;  // none: nothing to report

  const std::string app_id_;
  int listen_fd_;  // -1 until the name is this instance's; the listener thread's once it runs
  int stop_fd_;    // an eventfd that ends the listener
  const Deps deps_;
  const std::optional<ShellError> unclaimed_;
  std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;  // guarded by mu_
  // The listener thread's: connections of another user not logged yet, and when the last line was.
  std::uint64_t refused_ = 0;
  std::optional<std::uint64_t> refused_reported_ms_;
  std::jthread thread_;
};

}  // namespace movrel_desktop_lib::shell
