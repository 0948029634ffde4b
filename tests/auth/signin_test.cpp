// The browser sign-in end to end: the fake service's link page and token route, the loopback
// listener, a browser played by an HTTP client or by headless Chromium.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/http.hpp"
#include "auth/link.hpp"
#include "auth/testing_session_fixture.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::auth::session {
namespace {

using movrel_desktop_lib::testing::eventually;
using namespace std::chrono_literals;
using auth::testing::SessionRig;
using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::Route;
using Outcome = std::expected<Account, SignInError>;

// Follows the link page's redirect to the loopback address, as a browser would, on a thread of
// its own; remembers the links it was given.
class PlayedBrowser {
 public:
  ~PlayedBrowser() { threads_.clear(); }
  OpenerFn opener() {
    return [this](const std::string& link) {
      {
        std::lock_guard lock(mu_);
        links_.push_back(link);
      }
      threads_.emplace_back([link] {
        api::http::Client client;
        (void)client.send(api::http::Request{"GET", link, {}, std::nullopt, 10s});
      });
    };
  }
  std::vector<std::string> links() const {
    std::lock_guard lock(mu_);
    return links_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> links_;
  std::vector<std::jthread> threads_;
};

struct Notices {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<SignInNotice>> seen = std::make_shared<std::vector<SignInNotice>>();
  loopback::NoticeFn fn() {
    return [mu = mu, seen = seen](SignInNotice n) {
      std::lock_guard lock(*mu);
      seen->push_back(n);
    };
  }
  std::vector<SignInNotice> list() const {
    std::lock_guard lock(*mu);
    return *seen;
  }
};

class NeverAnswers final : public reach::ServerCheck {
 public:
  std::atomic<bool> asked{false};
  base::rt::Task<bool> reachable(const url::Url&) override {
    asked = true;
    co_await base::rt::sleep_for(1h);
    co_return true;
  }
};

class Answers final : public reach::ServerCheck {
 public:
  explicit Answers(bool value) : value_(value) {}
  base::rt::Task<bool> reachable(const url::Url&) override { co_return value_; }

 private:
  bool value_;
};

url::Url web_of(const SessionRig& rig) { return *url::parse(rig.fake.web_url()); }

TEST(SignIn, ThroughTheLinkPageInstallsTheAccountAndLogsNoSecret) {
  SessionRig rig;
  base::log::Capture log;
  PlayedBrowser browser;
  Notices notices;
  base::rt::Runtime rt;
  const auto check = reach::HttpServerCheck::with_timeout(AuthSession::kReachLimit);
  const Outcome out = rt.block_on(AuthSession::sign_in_checked(rig.session, web_of(rig), check, notices.fn(),
                                                               browser.opener()));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->user_id, "user-1");
  EXPECT_EQ(rig.session->account(), *out);
  EXPECT_TRUE(rig.stored_refresh().has_value());
  EXPECT_EQ(notices.list(), std::vector<SignInNotice>{SignInNotice::BrowserOpened});
  EXPECT_TRUE(log.has("signed in"));
  EXPECT_EQ(rig.session->current_link(), std::nullopt);

  // The link: six keys in order, 43-character URL-safe values, and the fake checked the PKCE pair.
  ASSERT_EQ(browser.links().size(), 1u);
  const auto link = url::parse(browser.links()[0]);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->path(), "/device/link");
  std::vector<std::string> keys;
  std::string state;
  for (std::string_view q = *link->query(); !q.empty();) {
    const auto amp = q.find('&');
    const auto pair = q.substr(0, amp);
    keys.emplace_back(pair.substr(0, pair.find('=')));
    if (keys.back() == "state") state = pair.substr(6);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "code_challenge", "code_challenge_method", "redirect_uri",
                                            "device_name", "platform"}));
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(browser.links()[0].find("code_challenge_method=S256"), std::string::npos);
  EXPECT_TRUE(rig.fake.link_grants().empty());  // the code was exchanged, with the right verifier

  // A refresh as well, then no token, code, verifier or state in any log line.
  rig.clock->advance(3'600'000);
  ASSERT_TRUE(rig.session->bearer().has_value());
  std::vector<std::string> secrets = {state, *rig.session->current_access(), *rig.stored_refresh()};
  for (const auto& r : rig.fake.requests(Route::Token)) {
    const auto body = base::json::parse(r.body);
    for (const char* key : {"code", "code_verifier", "refresh_token"}) {
      if (body && body->contains(key)) secrets.push_back((*body)[key].get<std::string>());
    }
  }
  for (const auto& record : log.records()) {
    for (const auto& secret : secrets) EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
  }
}

TEST(SignIn, ASecondAttemptCancelsTheFirst) {
  SessionRig rig;
  PlayedBrowser browser;
  base::rt::Runtime rt;
  std::atomic<int> opened{0};
  OpenerFn idle = [&](const std::string&) { ++opened; };
  auto first = rt.spawn(AuthSession::sign_in_with(rig.session, web_of(rig), nullptr, nullptr, idle));
  ASSERT_TRUE(eventually([&] { return rig.session->current_link().has_value(); }));
  const Outcome second = rt.block_on(AuthSession::sign_in_with(rig.session, web_of(rig), nullptr, nullptr,
                                                               browser.opener()));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(first.result.recv_for(10s).value(), std::unexpected(SignInError::cancelled()));
  EXPECT_EQ(rig.session->account(), *second);
}

TEST(SignIn, CancelDuringTheReachabilityCheckIsCancelled) {
  SessionRig rig;
  base::rt::Runtime rt;
  auto check = std::make_shared<NeverAnswers>();
  auto attempt = rt.spawn(AuthSession::sign_in_with(rig.session, web_of(rig), check, nullptr, nullptr));
  ASSERT_TRUE(eventually([&] { return check->asked.load(); }));
  rig.session->cancel_sign_in();
  EXPECT_EQ(attempt.result.recv_for(10s).value(), std::unexpected(SignInError::cancelled()));

  const Outcome unreachable =
      rt.block_on(AuthSession::sign_in_with(rig.session, web_of(rig), std::make_shared<Answers>(false), nullptr,
                                            nullptr));
  EXPECT_EQ(unreachable, std::unexpected(SignInError::unreachable()));
  EXPECT_EQ(unreachable.error().kind_text(), "unreachable");
}

TEST(SignIn, AStoreThatRefusesTheSignInRevokesItAndSignsOut) {
  SessionRig rig;
  base::log::Capture log;
  PlayedBrowser browser;
  base::rt::Runtime rt;
  rig.secrets->fail_store("no secret service");
  const Outcome out = rt.block_on(AuthSession::sign_in_with(rig.session, web_of(rig), nullptr, nullptr,
                                                            browser.opener()));
  EXPECT_EQ(out, std::unexpected(SignInError::failed("the system keychain did not take the sign-in")));
  EXPECT_EQ(out.error().kind_text(), "failed");
  EXPECT_TRUE(log.has("the keychain did not take the refresh token: no secret service"));
  EXPECT_EQ(rig.fake.requests(Route::Revoke).size(), 1u);
  EXPECT_EQ(rig.session->account(), std::nullopt);
  EXPECT_EQ(rig.session->refresh_token(), std::nullopt);
}

TEST(SignIn, AnExchangeThatCannotReachTheServiceLeavesNobodySignedIn) {
  SessionRig rig;
  rig.sign_in();
  PlayedBrowser browser;
  base::rt::Runtime rt;
  rig.fake.script(Route::Token, Answer::drop(), 3);  // the client may try a fresh connection once
  const Outcome out = rt.block_on(AuthSession::sign_in_with(rig.session, web_of(rig), nullptr, nullptr,
                                                            browser.opener()));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind_text(), "finish_unreachable");
  EXPECT_EQ(rig.fake.requests(Route::Revoke).size(), 1u);  // the previous sign-in was ended first
  EXPECT_EQ(rig.session->account(), std::nullopt);
}

TEST(SignInLink, KeysInOrderUnderTheWebPath) {
  const auto link = link::link_url(*url::parse("https://app.example.com/base/?x=1#frag"), "s", "c",
                                   "http://127.0.0.1:5000/callback", "Ada's Mac", api::types::Platform::Mac);
  EXPECT_EQ(link.href(),
            "https://app.example.com/base/device/link?state=s&code_challenge=c&code_challenge_method=S256&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&device_name=Ada%27s+Mac&platform=mac");
}

// The whole flow with a real browser: headless Chromium opens the link page, follows its redirect
// to the loopback address and shows the done page.
TEST(SignInBrowser, HeadlessChromiumCompletesTheSignIn) {
  const std::string chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  SessionRig rig;
  const auto profile = std::filesystem::temp_directory_path() /
                       ("movrel-chromium-" + base::crypto::hex(base::crypto::random_bytes(6)));
  std::vector<std::jthread> runs;
  OpenerFn open = [&](const std::string& link) {
    runs.emplace_back([chromium, profile, link] {
      (void)platform::sysinfo::run(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu",
                                              "--no-first-run", "--user-data-dir=" + profile.string(),
                                              "--dump-dom", link});
    });
  };
  base::rt::Runtime rt;
  const Outcome out = rt.block_on(AuthSession::sign_in_with(rig.session, web_of(rig), nullptr, nullptr, open));
  runs.clear();
  std::filesystem::remove_all(profile);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(rig.session->account()->user_id, "user-1");
  EXPECT_EQ(rig.stored_refresh(), rig.session->refresh_token());
  EXPECT_TRUE(rig.stored_refresh().has_value());
  EXPECT_EQ(rig.fake.requests(Route::LinkPage).size(), 1u);
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::session
