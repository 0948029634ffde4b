#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::auth::loopback {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Outcome = std::expected<std::string, SignInError>;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

IoError errno_error(int err) {
  const std::error_code code(err, std::system_category());
  return IoError{code, code.message()};
}

std::expected<Bound, IoError> bind_once() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  return Bound{fd, ntohs(addr.sin_port)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a "%" without two hex digits
// stays as it is, and bytes that do not form UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return base::text::to_valid_utf8(out);
}

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

CallbackQuery read_query(std::string_view query) {
  CallbackQuery q;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string name = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      if (name == "code") q.code = std::move(value);
      if (name == "state") q.state = std::move(value);
      if (name == "error") q.error = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return q;
}

Decision answer(std::uint16_t status, std::string_view reason, std::string body) {
  Decision d;
  d.status = status;
  d.reason = reason;
  d.body = std::move(body);
  return d;
}

// ---- the sockets -------------------------------------------------------------------------------

// What one wait shares with its connection tasks; touched only on the wait's strand.
struct Wait {
  std::optional<Outcome> result;
  bool timed_out = false;
  bool ended = false;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> deadline;
  std::optional<asio::steady_timer> rest;  // the pause after a passing accept error
  std::set<std::shared_ptr<tcp::socket>> live;

  // Ends whatever the accept loop waits on: an accept or its rest.
  void wake() {
    boost::system::error_code ec;
    acceptor->cancel(ec);
    rest->cancel();
  }
  void finish(Outcome outcome) {
    if (ended || result) return;
    result = std::move(outcome);
    wake();
  }
  void close_all() {
    ended = true;
    boost::system::error_code ec;
    if (acceptor) acceptor->close(ec);
    if (deadline) deadline->cancel();
    if (rest) rest->cancel();
    for (const auto& s : live) s->close(ec);
    live.clear();
  }
};

struct Closer {
  std::shared_ptr<Wait> wait;
  ~Closer() { wait->close_all(); }
};

struct Context {
  std::string state;
  std::string host;
  locale::Locale locale;
  NoticeFn notice;
  Limits limits;
};

// Closes the socket when the timer runs out before it is cancelled or re-armed.
void arm(asio::steady_timer& timer, const std::shared_ptr<tcp::socket>& sock, std::chrono::milliseconds limit) {
  timer.expires_after(limit);
  timer.async_wait([sock](boost::system::error_code ec) {
    if (!ec) sock->close(ec);
  });
}

asio::awaitable<std::optional<Request>> read_request(std::shared_ptr<tcp::socket> sock) {
  std::string buffer;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    auto [ec, n] = co_await sock->async_read_some(asio::buffer(chunk), kAwait);
    if (ec || n == 0) co_return std::nullopt;
    const std::size_t from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(chunk.data(), n);
    const auto end = buffer.find("\r\n\r\n", from);
    if (end != std::string::npos) co_return parse_head(std::string_view(buffer).substr(0, end));
    if (buffer.size() > kMaxHead) co_return std::nullopt;
  }
}

asio::awaitable<void> respond(std::shared_ptr<tcp::socket> sock, std::string bytes) {
  auto [ec, n] = co_await asio::async_write(*sock, asio::buffer(bytes), kAwait);
  (void)n;
  if (!ec) sock->shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve_one(std::shared_ptr<Wait> wait, std::shared_ptr<tcp::socket> sock,
                                std::shared_ptr<const Context> ctx) {
  asio::steady_timer timer(sock->get_executor());
  arm(timer, sock, ctx->limits.head);
  const std::optional<Request> request = co_await read_request(sock);
  std::optional<Decision> decision;
  if (request) {
    decision = decide(*request, ctx->state, ctx->host, ctx->locale);
    arm(timer, sock, ctx->limits.answer);
    co_await respond(sock, response_bytes(decision->status, decision->reason, decision->body));
  }
  timer.cancel();
  boost::system::error_code ec;
  sock->close(ec);
  wait->live.erase(sock);
  if (!decision || wait->ended) co_return;
  if (decision->result) {
    wait->finish(std::move(*decision->result));
  } else if (decision->wrong_state && ctx->notice) {
    ctx->notice(SignInNotice::WrongState);
  }
}

// Accept failures that say nothing about the listener itself.
bool passing(const boost::system::error_code& ec) {
  const int v = ec.value();
  return ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         (ec.category() == boost::system::system_category() && (v == ENFILE || v == EMFILE || v == ENOBUFS));
}

}  // namespace

// ---- binding -------------------------------------------------------------------------------------

std::expected<LoopbackListener, IoError> LoopbackListener::bind() { return bind_with(bind_once); }

std::expected<LoopbackListener, IoError> LoopbackListener::bind_with(
    const std::function<std::expected<Bound, IoError>()>& once) {
  std::uint16_t last = 0;
  for (int i = 0; i < kBindTries; ++i) {
    auto bound = once();
    if (!bound) return std::unexpected(bound.error());
    if (bound->port <= 1023) {
      ::close(bound->fd);
      last = bound->port;
      continue;
    }
    const int flags = ::fcntl(bound->fd, F_GETFL);
    if (flags < 0 || ::fcntl(bound->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(bound->fd);
      return std::unexpected(errno_error(err));
    }
    return LoopbackListener(bound->fd, bound->port);
  }
  return std::unexpected(IoError{std::make_error_code(std::errc::address_not_available),
                                 fmt::format("no unprivileged port ({})", last)});
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- waiting -------------------------------------------------------------------------------------

base::rt::Task<Outcome> LoopbackListener::wait_with_notices(std::string state, std::chrono::milliseconds limit,
                                                            locale::Locale locale, NoticeFn notice,
                                                            Limits limits) && {
  // Not a coroutine itself: the listener moves into the task's frame now, not when it first runs.
  return wait_owned(std::move(*this), std::move(state), limit, locale, std::move(notice), limits);
}

base::rt::Task<Outcome> LoopbackListener::wait_owned(LoopbackListener self, std::string state,
                                                     std::chrono::milliseconds limit, locale::Locale locale,
                                                     NoticeFn notice, Limits limits) {
  const int fd = std::exchange(self.fd_, -1);
  const std::uint16_t port = self.port_;
  auto ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<Wait>();
  wait->acceptor.emplace(ex);
  wait->rest.emplace(ex);
  boost::system::error_code ec;
  wait->acceptor->assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return std::unexpected(SignInError::listener(ec.message()));
  }
  const Closer closer{wait};
  auto ctx = std::make_shared<const Context>(
      Context{std::move(state), fmt::format("127.0.0.1:{}", port), locale, std::move(notice), limits});

  // A limit too far away to be a time point means no deadline.
  const auto now = std::chrono::steady_clock::now();
  if (limit < std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now)) {
    wait->deadline.emplace(ex);
    wait->deadline->expires_at(now + limit);
    wait->deadline->async_wait([wait](boost::system::error_code e) {
      if (e || wait->ended) return;
      wait->timed_out = true;
      wait->wake();
    });
  }

  for (;;) {
    boost::system::error_code aec;
    tcp::socket sock(ex);
    if (const int fault = limits.accept_fault ? limits.accept_fault() : 0; fault != 0) {
      aec.assign(fault, boost::system::system_category());
    } else {
      std::tie(aec, sock) = co_await wait->acceptor->async_accept(kAwait);
    }
    if (wait->result) co_return std::move(*wait->result);
    if (wait->timed_out) co_return std::unexpected(SignInError::timed_out());
    if (aec == asio::error::operation_aborted) throw boost::system::system_error(aec);  // the waiter left
    if (aec && passing(aec)) {
      // A result or the time limit arriving meanwhile ends the rest (wake), not the next connection.
      wait->rest->expires_after(limits.accept_rest);
      auto [rec] = co_await wait->rest->async_wait(kAwait);
      if (wait->result) co_return std::move(*wait->result);
      if (wait->timed_out) co_return std::unexpected(SignInError::timed_out());
      if (rec == asio::error::operation_aborted) throw boost::system::system_error(rec);  // the waiter left
      continue;
    }
    if (aec) co_return std::unexpected(SignInError::listener(aec.message()));
    if (wait->live.size() >= kMaxConnections) {
      sock.close(ec);
      continue;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(sock));
    wait->live.insert(shared);
    asio::co_spawn(ex, serve_one(wait, shared, ctx), asio::detached);
  }
}

// ---- one request ---------------------------------------------------------------------------------

std::optional<Request> parse_head(std::string_view head) {
  if (!base::text::is_valid_utf8(head)) return std::nullopt;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  std::array<std::string_view, 3> parts{};
  std::size_t start = 0;
  for (auto& part : parts) {
    if (start > line.size()) return std::nullopt;
    const auto space = line.find(' ', start);
    part = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    start = space == std::string_view::npos ? line.size() + 1 : space + 1;
  }
  if (parts[0].empty() || parts[1].empty() || !parts[2].starts_with("HTTP/1.")) return std::nullopt;
  Request r;
  r.method = std::string(parts[0]);
  const auto q = parts[1].find('?');
  r.path = std::string(parts[1].substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(parts[1].substr(q + 1));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    const auto next = head.find("\r\n", pos);
    const std::string_view field = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    const auto colon = field.find(':');
    if (colon != std::string_view::npos && base::text::ascii_lower(field.substr(0, colon)) == "host") {
      r.host = std::string(base::text::trim(field.substr(colon + 1)));
      break;
    }
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  return r;
}

Decision decide(const Request& request, std::string_view expected_state, std::string_view expected_host,
                locale::Locale locale) {
  if (request.method != "GET" || request.path != "/callback") return answer(404, "Not Found", not_found_page());
  if (request.host && *request.host != expected_host) {
    return answer(400, "Bad Request", page(locale, "auth.callback.invalid"));
  }
  const CallbackQuery q = read_query(request.query);
  if (!q.state || !same_secret(*q.state, expected_state)) {
    Decision d = answer(400, "Bad Request", page(locale, "auth.callback.invalid"));
    d.wrong_state = true;
    return d;
  }
  if (q.error) {
    const bool denied = *q.error == "access_denied";
    Decision d = answer(200, "OK", page(locale, denied ? "auth.callback.cancelled" : "auth.callback.failed"));
    d.result = std::unexpected(denied ? SignInError::denied()
                                      : SignInError::failed("the sign-in page reported an error"));
    return d;
  }
  if (!q.code || q.code->empty()) return answer(400, "Bad Request", page(locale, "auth.callback.invalid"));
  Decision d = answer(200, "OK", page(locale, "auth.callback.done"));
  d.result = *q.code;
  return d;
}

std::string response_bytes(std::uint16_t status, std::string_view reason, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'\r\nConnection: "
      "close\r\n\r\n{}",
      status, reason, body.size(), body);
}

std::string page(locale::Locale locale, std::string_view key) {
  const bool ar = locale == locale::Locale::Ar;
  return fmt::format(
      "<!doctype html><html lang=\"{}\" dir=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><meta name=\"referrer\" "
      "content=\"no-referrer\"><title>{}</title></head><body><p>{}</p></body></html>",
      ar ? "ar" : "en", ar ? "rtl" : "ltr", locale::kProductName, locale::t(locale, key));
}

std::string not_found_page() {
  return fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body>{}</body></html>",
                     locale::kProductName, "Not found");
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

}  // namespace movrel_desktop_lib::auth::loopback
