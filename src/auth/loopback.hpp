#pragma once
// The small HTTP/1.1 server behind "http://127.0.0.1:{port}/callback" for one browser sign-in.
//
// It listens on the IPv4 loopback address only, reads one request head per connection (no body,
// no keep-alive), answers a short page in the user's language and hands the outcome to the
// waiting sign-in: the authorization code, or why there is none. A callback counts only with the
// attempt's state (compared in constant time), on GET "/callback", and with no "Host" header or
// exactly "127.0.0.1:{port}"; a wrong state is answered 400 and reported as a notice while the
// wait goes on.
//
//   auto listener = LoopbackListener::bind();                       // port ≥ 1024
//   auto code = co_await std::move(*listener).wait_with_notices(state, 600s, locale, notice);
//
// The wait ends with the first result, the time limit, or when the awaiting task is cancelled
// (a lost race); every end closes the listener and every connection still open.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "auth/error.hpp"
#include "base/rt.hpp"
#include "locale/locale.hpp"

namespace movrel_desktop_lib::auth::loopback {

using NoticeFn = std::function<void(SignInNotice)>;

inline constexpr std::size_t kMaxConnections = 128;
inline constexpr std::size_t kMaxHead = 16'384;
inline constexpr std::size_t kReadChunk = 2048;
inline constexpr int kBindTries = 64;

struct IoError {
  std::error_code code;
  std::string text;
  const std::string& message() const { return text; }
};

// One bound socket: what bind() tried, for tests that play the system's port choice.
struct Bound {
  int fd = -1;
  std::uint16_t port = 0;
};

struct Limits {
  std::chrono::milliseconds head{5000};    // to send the request head
  std::chrono::milliseconds answer{5000};  // to take the answer
  // The rest after an accept error that says nothing about the listener (EMFILE and the like).
  std::chrono::milliseconds accept_rest{50};
  // Tests: an errno for the next accept to report in place of its own outcome (0: none).
  std::function<int()> accept_fault;
};

class LoopbackListener {
 public:
  static std::expected<LoopbackListener, IoError> bind();
  // bind() over another way of binding one socket to 127.0.0.1 with port 0.
  static std::expected<LoopbackListener, IoError> bind_with(const std::function<std::expected<Bound, IoError>()>& once);

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

  // The code, or Denied, Failed, TimedOut or Listener. Consumes the listener (the task owns it).
  base::rt::Task<std::expected<std::string, SignInError>> wait_with_notices(std::string state,
                                                                            std::chrono::milliseconds limit,
                                                                            locale::Locale locale, NoticeFn notice,
                                                                            Limits limits = {}) &&;

 private:
  static base::rt::Task<std::expected<std::string, SignInError>> wait_owned(LoopbackListener self, std::string state,
                                                                            std::chrono::milliseconds limit,
                                                                            locale::Locale locale, NoticeFn notice,
                                                                            Limits limits);
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The part of a request that matters.
struct Request {
  std::string method;
  std::string path;   // the target up to the first "?"
  std::string query;  // after the first "?"
  std::optional<std::string> host;

  bool operator==(const Request&) const = default;
};

// The head (the bytes before "\r\n\r\n"); none when it is not UTF-8 or its request line lacks a
// method, a target or an "HTTP/1." version.
std::optional<Request> parse_head(std::string_view head);

// What one usable request gets: the answer, and what the waiting sign-in hears afterwards.
struct Decision {
  std::uint16_t status = 200;
  std::string_view reason;
  std::string body;
  std::optional<std::expected<std::string, SignInError>> result;
  bool wrong_state = false;
};

Decision decide(const Request& request, std::string_view expected_state, std::string_view expected_host,
                locale::Locale locale);

// The whole answer: head with the fixed headers, then the body.
std::string response_bytes(std::uint16_t status, std::string_view reason, std::string_view body);

// The page of a catalogue key, and the page for paths that are not the callback.
std::string page(locale::Locale locale, std::string_view key);
std::string not_found_page();

// Every byte compared; texts of different lengths differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace movrel_desktop_lib::auth::loopback
