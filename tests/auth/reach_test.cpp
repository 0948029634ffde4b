// The reachability check: the health address, which answers count, and the check against the
// fake service with redirects, long answers and a server that never answers.
#include <gtest/gtest.h>

#include "auth/reach.hpp"

#include <future>

#include "base/rt.hpp"
#include "support/eventually.hpp"
#include "base/log.hpp"
#include "support/fake_service/fake_service.hpp"

namespace movrel_desktop_lib::auth::reach {
namespace {

using namespace std::chrono_literals;
using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::Route;

TEST(ReachHealthUrl, ThePlainHealthPathUnderTheBase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example/", "https://a.example/api/health"},
      {"https://a.example", "https://a.example/api/health"},
      {"https://a.example/app/", "https://a.example/app/api/health"},
      {"https://a.example/app", "https://a.example/app/api/health"},
      {"https://a.example/app/?x=1#top", "https://a.example/app/api/health"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(health_url(*url::parse(base)).href(), want) << base;
}

TEST(ReachHealthAnswer, OnlyTheServicesOwnAnswer) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    bool ok;
  };
  const Case cases[] = {
      {200, R"({"ok":true,"release":"x"})", true},
      {200, R"({"ok":true,"release":"x","other":1})", true},
      {201, R"({"ok":true,"release":"x"})", false},
      {200, R"({"ok":true})", false},
      {200, R"({"ok":true,"release":1})", false},
      {200, R"({"ok":"true","release":"x"})", false},
      {200, R"({"ok":1,"release":"x"})", false},
      {200, R"({"ok":false,"release":"x"})", false},
      {200, R"([true])", false},
      {200, "not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_movrel_health(c.status, c.body), c.ok) << c.status << " " << c.body;
}

TEST(ReachCheck, AgainstTheFakeService) {
  FakeService fake;
  const auto base = *url::parse(fake.web_url());
  const auto check = HttpServerCheck::with_timeout(5s);
  base::log::Capture log;
  EXPECT_TRUE(check->reachable_now(base));
  EXPECT_EQ(fake.requests(Route::Health).at(0).header("accept"), "application/json");

  struct Case {
    Answer answer;
    bool ok;
    std::string_view line;
  };
  const std::string exact = R"({"ok":true,"release":")" + std::string(4096 - 24, 'r') + "\"}";
  const std::string over = R"({"ok":true,"release":")" + std::string(4097 - 24, 'r') + "\"}";
  const Case cases[] = {
      {Answer::respond(302, "").with_header("Location", fake.web_url() + "api/health"), false,
       "the server did not answer as Movrel's health (302)"},
      {Answer::respond(200, exact), true, ""},
      {Answer::respond(200, over), false, "the server's health answer is too long to be Movrel's (200)"},
      {Answer::respond(200, R"({"ok":true})"), false, "the server did not answer as Movrel's health (200)"},
      {Answer::drop(), false, "the server's health could not be read: no answer"},
  };
  for (const auto& c : cases) {
    log.clear();
    fake.script(Route::Health, c.answer);
    EXPECT_EQ(check->reachable_now(base), c.ok) << c.line;
    if (!c.line.empty()) {
      EXPECT_TRUE(log.has(c.line, "movrel_desktop_lib::auth::reach")) << c.line;
    }
  }
  EXPECT_EQ(fake.requests(Route::Health).size(), 6u);  // the redirect was not followed
}

TEST(ReachCheck, AServerThatNeverAnswersTimesOut) {
  FakeService fake;
  fake.script(Route::Health, Answer::hang());
  base::log::Capture log;
  EXPECT_FALSE(HttpServerCheck::with_timeout(300ms)->reachable_now(*url::parse(fake.web_url())));
  EXPECT_TRUE(log.has("the server's health could not be read: timed out"));
  fake.release_hangs();
}

base::rt::Task<void> done_at_once() { co_return; }

// The sign-in's race against a check that loses at once; true when the check won.
base::rt::Task<bool> given_up(std::shared_ptr<HttpServerCheck> check, url::Url base) {
  auto checking = check->reachable(base);
  auto other = done_at_once();
  auto outcome = co_await base::rt::race(std::move(checking), std::move(other));
  co_return outcome.index() == 0;
}

TEST(ReachCheck, ACheckGivenUpBeforeItsJobStartsIsNotReadAfterwards) {
  FakeService fake;
  base::log::Capture log;
  {
    // One blocking thread, held, so the check's job waits behind it.
    base::rt::Runtime rt(base::rt::Options{.name = "reach", .io_threads = 1, .max_blocking_threads = 1});
    std::promise<void> release;
    auto held = release.get_future().share();
    auto hold = [held] { held.wait(); };
    auto holding = rt.spawn(base::rt::run_blocking(std::move(hold)));
    auto check = HttpServerCheck::with_timeout(5s);
    EXPECT_FALSE(rt.block_on(given_up(check, *url::parse(fake.web_url()))));
    check.reset();  // the sign-in drops its check
    release.set_value();
    // The job still runs, on its own copy of the check (ASan reports a read of the dropped one).
    ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return fake.requests(Route::Health).size() == 1u; }));
  }  // the runtime waits for the job
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::reach
