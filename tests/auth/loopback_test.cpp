// The callback server: its pure decisions as tables, then real sockets against a waiting listener.
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

#include "auth/loopback.hpp"
#include "auth/testing_raw_client.hpp"
#include "base/rt.hpp"

namespace movrel_desktop_lib::auth::loopback {
namespace {

using namespace std::chrono_literals;
using auth::testing::RawConnection;
using auth::testing::send_and_read;
using auth::testing::get_callback;
using locale::Locale;

constexpr std::string_view kState = "st8_-abc";

TEST(LoopbackHead, ReadsTheRequestLineAndTheFirstHostHeader) {
  struct Case {
    std::string_view head;
    std::optional<Request> want;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=a&state=b HTTP/1.1\r\nhOsT:  127.0.0.1:5000 \r\nHost: other",
       Request{"GET", "/callback", "code=a&state=b", "127.0.0.1:5000"}},
      {"GET /callback HTTP/1.0", Request{"GET", "/callback", "", std::nullopt}},
      {"POST /x?a?b HTTP/1.1\r\nX: y", Request{"POST", "/x", "a?b", std::nullopt}},
      {"GET /callback", std::nullopt},
      {"GET /callback HTTP/2", std::nullopt},
      {"GET /callback FTP/1.1", std::nullopt},
      {"GET /callback?state=\xff HTTP/1.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_head(c.head), c.want) << c.head;
}

TEST(LoopbackDecision, AnswersAndOutcomes) {
  const std::string host = "127.0.0.1:4321";
  struct Case {
    Request request;
    std::uint16_t status;
    std::string_view page_key;  // empty: the not-found page
    std::optional<std::expected<std::string, SignInError>> result;
    bool wrong_state;
  };
  const std::string right = "state=" + std::string(kState);
  const std::vector<Case> cases = {
      {{"GET", "/callback", "code=c1&" + right, std::nullopt}, 200, "auth.callback.done", "c1", false},
      {{"GET", "/callback", "code=c1&" + right, host}, 200, "auth.callback.done", "c1", false},
      {{"GET", "/callback", "code=c1&" + right, "localhost:4321"}, 400, "auth.callback.invalid", std::nullopt, false},
      {{"POST", "/callback", "code=c1&" + right, std::nullopt}, 404, "", std::nullopt, false},
      {{"GET", "/other", "code=c1&" + right, std::nullopt}, 404, "", std::nullopt, false},
      {{"GET", "/callback", "code=c1&state=wrong", std::nullopt}, 400, "auth.callback.invalid", std::nullopt, true},
      {{"GET", "/callback", "code=c1", std::nullopt}, 400, "auth.callback.invalid", std::nullopt, true},
      {{"GET", "/callback", "code=c1&state=wrong&" + right, std::nullopt}, 200, "auth.callback.done", "c1", false},
      {{"GET", "/callback", right + "&state=wrong", std::nullopt}, 400, "auth.callback.invalid", std::nullopt, true},
      {{"GET", "/callback", "error=access_denied&code=c1&" + right, std::nullopt}, 200, "auth.callback.cancelled",
       std::unexpected(SignInError::denied()), false},
      {{"GET", "/callback", "error=server_error&" + right, std::nullopt}, 200, "auth.callback.failed",
       std::unexpected(SignInError::failed("the sign-in page reported an error")), false},
      {{"GET", "/callback", right, std::nullopt}, 400, "auth.callback.invalid", std::nullopt, false},
      {{"GET", "/callback", "code=&" + right, std::nullopt}, 400, "auth.callback.invalid", std::nullopt, false},
      {{"GET", "/callback", "code=a+b%2Fc%zz&" + right, std::nullopt}, 200, "auth.callback.done", "a b/c%zz", false},
      {{"GET", "/callback", "code=%FF&" + right, std::nullopt}, 200, "auth.callback.done", "\xEF\xBF\xBD", false},
      {{"GET", "/callback", "code=c1&state=st8_-ab%zz", std::nullopt}, 400, "auth.callback.invalid", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const Decision d = decide(c.request, kState, host, Locale::En);
    SCOPED_TRACE(c.request.method + " " + c.request.path + "?" + c.request.query);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.page_key.empty() ? not_found_page() : page(Locale::En, c.page_key));
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.wrong_state, c.wrong_state);
  }
}

TEST(LoopbackPage, ExactPagesAndHeadInBothLanguages) {
  EXPECT_EQ(page(Locale::En, "auth.callback.done"),
            "<!doctype html><html lang=\"en\" dir=\"ltr\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\"><meta name=\"referrer\" "
            "content=\"no-referrer\"><title>Movrel</title></head><body><p>You are signed in. You can close this tab "
            "and go back to Movrel.</p></body></html>");
  const std::string ar = page(Locale::Ar, "auth.callback.invalid");
  EXPECT_TRUE(ar.starts_with("<!doctype html><html lang=\"ar\" dir=\"rtl\"><head>")) << ar;
  EXPECT_NE(ar.find("<p>" + locale::t(Locale::Ar, "auth.callback.invalid") + "</p>"), std::string::npos);
  EXPECT_EQ(not_found_page(),
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Movrel</title></head><body>Not "
            "found</body></html>");
  EXPECT_EQ(response_bytes(404, "Not Found", "abc"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src "
            "'none'\r\nConnection: close\r\n\r\nabc");
}

TEST(LoopbackSecret, ComparesWholeTexts) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("", "a"));
  EXPECT_TRUE(same_secret("", ""));
}

TEST(LoopbackBind, NeverUsesAPrivilegedPort) {
  int calls = 0;
  const auto privileged = [&]() -> std::expected<Bound, IoError> {
    ++calls;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return Bound{fd, static_cast<std::uint16_t>(1000 + calls % 24)};
  };
  const auto refused = LoopbackListener::bind_with(privileged);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(calls, 64);
  EXPECT_EQ(refused.error().code, std::make_error_code(std::errc::address_not_available));
  EXPECT_EQ(refused.error().text, "no unprivileged port (1016)");

  const auto real = LoopbackListener::bind();
  ASSERT_TRUE(real.has_value()) << real.error().text;
  EXPECT_GE(real->port(), 1024);
}

// A listener waiting on the runtime, with the notices it sent.
class LiveWait {
 public:
  explicit LiveWait(std::chrono::milliseconds limit = 60s, Locale locale = Locale::En, Limits limits = {}) {
    auto bound = LoopbackListener::bind();
    if (!bound) throw std::runtime_error(bound.error().text);
    port_ = bound->port();
    auto notices = notices_;
    NoticeFn notice = [notices](SignInNotice n) {
      if (n == SignInNotice::WrongState) ++*notices;
    };
    handle_.emplace(rt_.spawn(std::move(*bound).wait_with_notices(std::string(kState), limit, locale, notice, std::move(limits))));
  }
  std::uint16_t port() const { return port_; }
  int wrong_states() const { return notices_->load(); }
  std::expected<std::string, SignInError> result() {
    auto r = handle_->result.recv_for(30s);
    if (!r) throw std::runtime_error("the wait did not end");
    return std::move(*r);
  }
  bool ended() { return handle_->result.try_recv().error() != base::oneshot::Error::empty; }

 private:
  base::rt::Runtime rt_;
  std::uint16_t port_ = 0;
  std::shared_ptr<std::atomic<int>> notices_ = std::make_shared<std::atomic<int>>(0);
  std::optional<base::rt::JoinHandle<std::expected<std::string, SignInError>>> handle_;
};

TEST(LoopbackServer, TheRightStateWithACodeEndsTheWait) {
  LiveWait wait;
  const std::string reply = send_and_read(wait.port(), "GET /callback?code=abc&state=" + std::string(kState) +
                                                      " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply, response_bytes(200, "OK", page(Locale::En, "auth.callback.done")));
  EXPECT_EQ(wait.result(), "abc");
}

TEST(LoopbackServer, AWrongStateIsToldAndTheWaitGoesOn) {
  LiveWait wait(60s, Locale::Ar);
  const std::string wrong = get_callback(wait.port(), "code=abc&state=other");
  EXPECT_TRUE(wrong.starts_with("HTTP/1.1 400 Bad Request\r\n")) << wrong;
  EXPECT_NE(wrong.find("dir=\"rtl\""), std::string::npos);
  // The server counts the refusal after it has answered.
  EXPECT_TRUE(movrel_desktop_lib::testing::eventually([&] { return wait.wrong_states() == 1; }));
  EXPECT_FALSE(wait.ended());
  const std::string right = get_callback(wait.port(), "code=xyz&state=" + std::string(kState));
  EXPECT_TRUE(right.starts_with("HTTP/1.1 200 OK\r\n")) << right;
  EXPECT_EQ(wait.result(), "xyz");
}

TEST(LoopbackServer, RefusedRequestsLeaveTheAttemptWaiting) {
  LiveWait wait;
  const std::string code = "code=abc&state=" + std::string(kState);
  const std::string post = send_and_read(wait.port(), "POST /callback?" + code + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(post, response_bytes(404, "Not Found", not_found_page()));
  const std::string foreign =
      send_and_read(wait.port(), "GET /callback?" + code + " HTTP/1.1\r\nHost: localhost:" + std::to_string(wait.port()) +
                                "\r\n\r\n");
  EXPECT_EQ(foreign, response_bytes(400, "Bad Request", page(Locale::En, "auth.callback.invalid")));
  // A raw byte that is not UTF-8 makes the head unusable: no answer at all.
  EXPECT_EQ(send_and_read(wait.port(), "GET /callback?code=\xff&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n"), "");
  // A malformed escape is kept as it is, so the state no longer matches.
  const std::string bad_escape = get_callback(wait.port(), "code=abc&state=" + std::string(kState) + "%g1");
  EXPECT_TRUE(bad_escape.starts_with("HTTP/1.1 400 ")) << bad_escape;
  // 20 KiB of header without an end: cut off without an answer.
  {
    RawConnection c(wait.port());
    c.send("GET /callback?" + code + " HTTP/1.1\r\nX-Pad: " + std::string(20 * 1024, 'a'));
    bool closed = false;
    EXPECT_EQ(c.read_all(&closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_FALSE(wait.ended());
  EXPECT_EQ(get_callback(wait.port(), code).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(wait.result(), "abc");
}

TEST(LoopbackServer, AHeadThatNeverEndsIsClosedAfterFiveSeconds) {
  LiveWait wait;
  RawConnection c(wait.port());
  const auto start = std::chrono::steady_clock::now();
  c.send("GET /callback?code=abc&state=" + std::string(kState) + " HTTP/1.1\r\n");
  bool closed = false;
  EXPECT_EQ(c.read_all(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_FALSE(wait.ended());
}

TEST(LoopbackServer, BeyondOneHundredTwentyEightConnectionsNewOnesAreClosed) {
  LiveWait wait;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    idle.push_back(std::make_unique<RawConnection>(wait.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The server takes the idle ones in its own time; one more beyond them is closed unanswered.
  bool refused = false;
  for (int tries = 0; tries < 200 && !refused; ++tries) {
    RawConnection extra(wait.port(), 2s);
    extra.send("GET /callback?code=abc&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n");
    bool closed = false;
    const std::string reply = extra.read_all(&closed);
    refused = reply.empty() && closed;
    ASSERT_TRUE(reply.empty()) << "answered while 128 connections were open";
  }
  EXPECT_TRUE(refused);
  idle.clear();
  std::string reply;
  for (int tries = 0; tries < 200 && reply.empty(); ++tries) {
    reply = get_callback(wait.port(), "code=late&state=" + std::string(kState));
  }
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  EXPECT_EQ(wait.result(), "late");
}

TEST(LoopbackServer, TheTimeLimitEndsTheWait) {
  LiveWait wait(200ms);
  EXPECT_EQ(wait.result(), std::unexpected(SignInError::timed_out()));
  RawConnection after(wait.port(), 2s);
  EXPECT_FALSE(after.connected() && after.send("GET / HTTP/1.1\r\n\r\n") && !after.read_all().empty());
}

TEST(LoopbackServer, AnAcceptErrorsRestEndsWithTheResultOrTheTimeLimit) {
  // The rest after a passing accept error is far longer than the test waits: only its end by the
  // result or the time limit lets the wait end.
  Limits limits;
  limits.accept_rest = 1h;
  auto calls = std::make_shared<std::atomic<int>>(0);
  limits.accept_fault = [calls] { return ++*calls == 2 ? EMFILE : 0; };  // once, after the first connection
  {
    LiveWait wait(60s, Locale::En, limits);
    RawConnection c(wait.port());
    c.send("GET /callback?code=abc&state=" + std::string(kState));
    ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return calls->load() == 2; }));  // resting
    c.send(" HTTP/1.1\r\n\r\n");
    EXPECT_EQ(wait.result(), "abc");
  }
  limits.accept_fault = [] { return EMFILE; };
  LiveWait timed(200ms, Locale::En, limits);
  EXPECT_EQ(timed.result(), std::unexpected(SignInError::timed_out()));
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::loopback
