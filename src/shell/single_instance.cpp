#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::shell {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::shell::single_instance";
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kMaxPeers = 16;

ShellError os_error(std::string_view what, int err = errno) {
  return {ShellError::Kind::Platform, std::string(what) + ": " + std::strerror(err)};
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

// A socket listening on the name, or the errno of the failure (EADDRINUSE: someone holds it).
std::expected<int, int> take_name(std::string_view app_id) {
  sockaddr_un addr;
  const socklen_t len = address(app_id, addr);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) return fd;
  const int err = errno;
  close(fd);
  return std::unexpected(err);
}

void set_timeout(int fd) {
  timeval t{5, 0};  // a peer that stalls does not hold either side
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

Result<void> hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd) {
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

// Hands this launch to the holder of the name; an error when the holder could not be told.
Result<void> tell_holder(std::string_view app_id, const std::vector<std::string>& args, const std::string& cwd,
                         const SingleInstance::PeerUid& peer_uid) {
  sockaddr_un addr;
  const socklen_t len = address(app_id, addr);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("no socket for the single instance"));
  // Before the connect: a holder whose queue is full and never accepts would hold it for good.
  set_timeout(fd);
  Result<void> told;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    told = std::unexpected(os_error("the running instance could not be reached"));
  } else if (const auto holder = peer_uid ? peer_uid(fd) : std::nullopt; !holder || *holder != getuid()) {
    // Anyone may take an abstract name: a listener that is not this user's hears nothing of us.
    told = std::unexpected(ShellError{ShellError::Kind::Platform, "the single-instance name is held by another user"});
  } else {
    told = hand_over(fd, args, cwd);
  }
  close(fd);
  return told;
}

}  // namespace

std::optional<uid_t> SingleInstance::socket_peer_uid(int socket) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  return peer.uid;
}

bool SingleInstance::same_user(int fd) const {
  const auto uid = deps_.peer_uid ? deps_.peer_uid(fd) : std::nullopt;
  return uid && *uid == getuid();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(std::string_view app_id,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, Deps deps) {
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return std::unexpected(os_error("no event for the single instance"));
  auto own = take_name(app_id);
  if (own) return std::unique_ptr<SingleInstance>(new SingleInstance(std::string(app_id), *own, stop, std::move(deps), {}));
  if (own.error() != EADDRINUSE) {
    close(stop);
    return std::unexpected(os_error("the single instance could not be claimed", own.error()));
  }
  auto told = tell_holder(app_id, args, cwd, deps.peer_uid);
  if (told) {
    close(stop);
    return std::unique_ptr<SingleInstance>();
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::string(app_id), -1, stop, std::move(deps), told.error()));
}

SingleInstance::~SingleInstance() {
  stop_listening();
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  close(stop_fd_);
}

void SingleInstance::stop_listening() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopped_cv_.notify_all();
  const std::uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
}

void SingleInstance::listen(Handler handler) {
  thread_ = base::spawn_named("single-instance", [this, handler = std::move(handler)] {
    if (listen_fd_ < 0 && !take_name_when_free()) return;
    serve(handler);
    // At once, not when this object goes: a launch from now on finds the name free.
    close(listen_fd_);
    listen_fd_ = -1;
  });
}

bool SingleInstance::take_name_when_free() {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      deps_.timing->wait_ms(lock, stopped_cv_, static_cast<std::uint64_t>(kRetakeEvery.count()),
                            [this] { return stopped_; });
      if (stopped_) return false;
    }
    if (auto fd = take_name(app_id_)) {
      listen_fd_ = *fd;
      base::log::info(kTarget, "the single-instance name is free again: later launches come to this one");
      return true;
    }
  }
}

// Anyone on the machine can connect as often as they like: what reaches this user's log of it is
// one line a while, however many came.
void SingleInstance::report_refused(bool ending) {
  if (refused_ == 0) return;
  if (!ending && refused_report_in_ms().value_or(0) > 0) return;
  base::log::warn(kTarget, "refused {} connection{} of another user", refused_, refused_ == 1 ? "" : "s");
  refused_ = 0;
  refused_reported_ms_ = deps_.timing->now_ms();
}

std::optional<int> SingleInstance::refused_report_in_ms() const {
  if (refused_ == 0) return std::nullopt;
  if (!refused_reported_ms_) return 0;
  const std::uint64_t due =
      *refused_reported_ms_ + static_cast<std::uint64_t>(std::chrono::milliseconds(kRefusedReportEvery).count());
  const std::uint64_t now = deps_.timing->now_ms();
  return static_cast<int>(due > now ? due - now : 0);
}

namespace {

// A later launch being heard: its message so far, and when it must be whole.
struct Peer {
  int fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

enum class Read { more, whole, bad };

// Everything the peer has sent so far; whole once it closed its side.
Read read_more(Peer& peer) {
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return Read::whole;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Read::more : Read::bad;
    peer.text.append(buf, static_cast<std::size_t>(n));
    if (peer.text.size() > kMaxMessage) return Read::bad;
  }
}

}  // namespace

void SingleInstance::serve(const Handler& handler) {
  using Clock = std::chrono::steady_clock;
  std::vector<Peer> peers;
  auto drop = [&peers](std::size_t i) {
    close(peers[i].fd);
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto ignored = [] { base::log::warn(kTarget, "a message to the running instance was ignored"); };
  for (;;) {
    const auto now = Clock::now();
    for (std::size_t i = peers.size(); i-- > 0;) {
      if (peers[i].deadline > now) continue;
      ignored();
      drop(i);
    }
    report_refused(false);
    int timeout_ms = -1;
    if (!peers.empty()) {
      const auto next = std::ranges::min(peers, {}, &Peer::deadline).deadline;
      timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    }
    if (const auto due = refused_report_in_ms(); due && (timeout_ms < 0 || *due < timeout_ms)) timeout_ms = *due;
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    // From the back, so that dropping a peer leaves the places of those still to look at.
    for (std::size_t i = peers.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      const Read read = read_more(peers[i]);
      if (read == Read::more) continue;
      auto launch = base::json::read(peers[i].text, [](const base::json::Value& v) {
        base::json::Object o(v, "struct SecondLaunch");
        return std::pair{o.req<std::vector<std::string>>("args"), o.req<std::string>("cwd")};
      });
      if (read == Read::whole && launch) {
        (void)!send(peers[i].fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        handler(std::move(launch->first), std::move(launch->second));
      } else {
        ignored();
      }
      drop(i);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    if (!same_user(fd)) {
      close(fd);
      ++refused_;
      report_refused(false);
      continue;
    }
    if (peers.size() >= kMaxPeers) {
      ignored();
      drop(0);  // the oldest: the newest is the likelier real launch
    }
    peers.push_back(Peer{fd, {}, Clock::now() + kMessageDeadline});
  }
  for (const Peer& p : peers) close(p.fd);
  report_refused(true);
}

}  // namespace movrel_desktop_lib::shell
