#pragma once
// One running instance per user: the first process takes a name (an abstract local socket) and
// listens on it; a later launch hands its arguments and working folder to it and ends. The name has
// no permissions, so both ends check who is on the other one: a launch is heard only from this
// user, and is handed over only to a listener of this user (one of another user who took the name
// first gets nothing, and the launch starts normally). The listener runs on its own thread
// "single-instance" and serves every peer at once, each within a deadline for its whole message,
// so a peer that sends slowly holds up no other launch.
//
//   auto claim = SingleInstance::claim("com.movrel.desktop", args, cwd);
//   if (claim && !*claim) return 0;                         // handed over to the running one
//   (*claim)->listen([&](auto args, auto cwd) { shell.second_launch(args, cwd); });
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The user on the other end of a connected socket; none when the system cannot tell.
  using PeerUid = std::function<std::optional<uid_t>(int socket)>;
  // The socket's own credentials (SO_PEERCRED).
  static std::optional<uid_t> socket_peer_uid(int socket);

  // The instance (the first one), or null after handing `args` and `cwd` to the running one; an
  // error when the name is held by another user or the running one could not be told.
  // `peer_uid` says who is on the other end: of each later launch, and of the listener found here.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view app_id, const std::vector<std::string>& args,
                                                       const std::string& cwd, PeerUid peer_uid = socket_peer_uid);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts hearing later launches; `handler` runs on the listener thread.
  void listen(Handler handler);

  // A later launch's whole message must arrive within this time.
  static constexpr std::chrono::seconds kMessageDeadline{5};

 private:
  SingleInstance(int listen_fd, int stop_fd, PeerUid peer_uid)
      : listen_fd_(listen_fd), stop_fd_(stop_fd), peer_uid_(std::move(peer_uid)) {}
  void serve(const Handler& handler);
  bool same_user(int fd) const;

  int listen_fd_;
  int stop_fd_;  // an eventfd that ends the listener
  PeerUid peer_uid_;
  std::jthread thread_;
};

}  // namespace movrel_desktop_lib::shell
