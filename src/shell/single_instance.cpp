#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::shell {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::shell::single_instance";
constexpr std::size_t kMaxMessage = 64 * 1024;

ShellError os_error(std::string_view what) {
  return {ShellError::Kind::Platform, std::string(what) + ": " + std::strerror(errno)};
}

// An abstract socket name: no file to leave behind, gone with the process that holds it.
socklen_t address(std::string_view app_id, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string name = std::string(app_id) + ".instance." + std::to_string(getuid());
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

void set_timeout(int fd) {
  timeval t{5, 0};  // a peer that stalls does not hold either side
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

Result<void> hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd) {
  set_timeout(fd);
  base::json::Value m = base::json::Value::object();
  m["args"] = args;
  m["cwd"] = cwd;
  const std::string text = base::json::dump(m);
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    return std::unexpected(os_error("the running instance could not be told"));
  }
  shutdown(fd, SHUT_WR);
  char ok = 0;
  if (recv(fd, &ok, 1, 0) != 1) return std::unexpected(os_error("the running instance did not answer"));
  return {};
}

}  // namespace

std::optional<uid_t> SingleInstance::socket_peer_uid(int socket) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  return peer.uid;
}

bool SingleInstance::same_user(int fd) const {
  const auto uid = peer_uid_ ? peer_uid_(fd) : std::nullopt;
  return uid && *uid == getuid();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view app_id,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, PeerUid peer_uid) {
  sockaddr_un addr;
  const socklen_t len = address(app_id, addr);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("no socket for the single instance"));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) {
    const int stop = eventfd(0, EFD_CLOEXEC);
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd, stop, std::move(peer_uid)));
  }
  if (errno != EADDRINUSE) {
    auto error = os_error("the single instance could not be claimed");
    close(fd);
    return std::unexpected(error);
  }
  Result<void> told = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0
                          ? hand_over(fd, args, cwd)
                          : Result<void>(std::unexpected(os_error("the running instance could not be reached")));
  close(fd);
  if (!told) return std::unexpected(told.error());
  return std::unique_ptr<SingleInstance>();
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  close(listen_fd_);
  close(stop_fd_);
}

void SingleInstance::listen(Handler handler) {
  thread_ = base::spawn_named("single-instance", [this, handler = std::move(handler)] { serve(handler); });
}

void SingleInstance::serve(const Handler& handler) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int peer = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    set_timeout(peer);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (same_user(peer) && text.size() <= kMaxMessage && (n = recv(peer, buf, sizeof buf, 0)) > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    }
    auto launch = base::json::read(text, [](const base::json::Value& v) {
      base::json::Object o(v, "struct SecondLaunch");
      return std::pair{o.req<std::vector<std::string>>("args"), o.req<std::string>("cwd")};
    });
    if (!same_user(peer) || !launch) {
      base::log::warn(kTarget, "a message to the running instance was ignored");
    } else {
      (void)!send(peer, "1", 1, MSG_NOSIGNAL);
      handler(std::move(launch->first), std::move(launch->second));
    }
    close(peer);
  }
}

}  // namespace movrel_desktop_lib::shell
