// The sign-in resume on a manual timer with scripted attempts: what each outcome does to the
// resume line and the remembered account, and when the next attempt comes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/resume.hpp"
#include "support/eventually.hpp"
#include "support/timer/manual_timer.hpp"

namespace movrel_desktop_lib::app {
namespace {

using api::errors::ApiError;
using Kind = api::errors::ErrorCode::Kind;
using testing::eventually;
using tray::snapshot::Attention;
using Outcome = api::Result<std::optional<auth::session::Account>>;

Outcome failed(Kind kind) { return std::unexpected(ApiError::make(kind == Kind::network ? 0 : 400, kind, "")); }
Outcome resumed() { return std::optional<auth::session::Account>(auth::session::Account{}); }
Outcome none() { return std::optional<auth::session::Account>(); }

class ResumeTest : public ::testing::Test {
 protected:
  // Runs the resume until it ends, answering each attempt from `script` (its last entry repeats)
  // and letting each pause pass; `with_runtime` false leaves the resume line unset. A retrying task
  // is stopped after `max_attempts`.
  void run(std::vector<Outcome> script, bool with_runtime = true, std::size_t max_attempts = 20) {
    const std::uint64_t t0 = timer->now_ms();
    ResumeParts parts;
    parts.attempt = [this, script, t0]() -> base::rt::Task<Outcome> {
      std::lock_guard lock(mu);
      const std::size_t n = attempts.size();
      attempts.push_back((timer->now_ms() - t0) / 1'000);
      co_return script[std::min(n, script.size() - 1)];
    };
    if (with_runtime) parts.set_line = [this](std::optional<Attention> l) { note("line " + (l ? std::string(tray::snapshot::attention_text(*l)) : "none")); };
    parts.remembers_account = [this] { return remembered.load(); };
    parts.forget_account = [this] {
      remembered = false;
      note("forget");
    };
    parts.show_first_run_if_needed = [this] { note("first run"); };
    parts.wake_queue = [this] { note("wake"); };
    parts.poke_settings = [this] { note("poke"); };
    parts.timer = timer;
    // Its own task runtime, so a task still retrying when the run is over ends with it.
    base::rt::Runtime tasks{{.name = "resume-test"}};
    auto done = tasks.spawn(resume_sign_in(std::move(parts)), "resume");
    // Let every pause pass, until the task ends or enough attempts were made.
    for (;;) {
      bool ended = false;
      std::uint64_t pause = 0;
      ASSERT_TRUE(eventually([&] {
        if (done.result.try_recv()) return ended = true;
        pause = pending_pause();
        std::lock_guard lock(mu);
        return attempts.size() >= max_attempts || timer->waits_until(timer->now_ms() + pause);
      }));
      if (ended) return;
      {
        std::lock_guard lock(mu);
        if (attempts.size() >= max_attempts) return;
      }
      timer->advance(pause);
    }
  }

  // The pause the task sleeps now, read from its schedule: 5 s doubling, at most 300 s.
  std::uint64_t pending_pause() {
    std::lock_guard lock(mu);
    const std::size_t n = attempts.size();
    std::uint64_t pause = 5;
    for (std::size_t i = 1; i < n; ++i) pause = std::min<std::uint64_t>(pause * 2, 300);
    return pause * 1'000;
  }

  void note(std::string what) {
    std::lock_guard lock(mu);
    notes.push_back(std::move(what));
  }

  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<testing::ManualTimer> timer = std::make_shared<testing::ManualTimer>(clock);
  std::mutex mu;
  std::vector<std::uint64_t> attempts;  // seconds after the start
  std::vector<std::string> notes;
  std::atomic<bool> remembered{true};
};

TEST_F(ResumeTest, NoStoredSignInForgetsTheAccountOnce) {
  run({none()});
  EXPECT_EQ(attempts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(notes, (std::vector<std::string>{"forget", "wake", "poke"}));
}

TEST_F(ResumeTest, TheServiceUnreachableForTenMinutes) {
  std::vector<Outcome> script(8, failed(Kind::network));
  script.push_back(resumed());
  run(script);
  EXPECT_EQ(attempts, (std::vector<std::uint64_t>{0, 5, 15, 35, 75, 155, 315, 615, 915}));
  EXPECT_TRUE(remembered.load());
  // Each failure leaves no line of its own; the success clears it and checks the first run.
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {"line none", "wake", "poke"});
  expected.insert(expected.end(), {"line none", "first run", "wake", "poke"});
  EXPECT_EQ(notes, expected);
}

TEST_F(ResumeTest, WhatEachRefusalDoes) {
  const struct {
    Kind kind;
    const char* line;
    bool forgotten;
    bool retried;
  } cases[] = {
      {Kind::unauthenticated, "line none", true, false},
      {Kind::invalid_grant, "line none", true, false},
      {Kind::device_revoked, "line none", true, false},
      {Kind::app_outdated, "line app_outdated", false, false},
      {Kind::workspace_inactive, "line workspace_inactive", false, true},
      {Kind::rate_limited, "line none", false, true},
      {Kind::internal, "line none", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(api::errors::ErrorCode(c.kind).as_wire());
    attempts.clear();
    notes.clear();
    remembered = true;
    run({failed(c.kind)}, true, 3);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), c.line);
    EXPECT_EQ(!remembered.load(), c.forgotten);
    EXPECT_EQ(attempts.size(), c.retried ? 3u : 1u);
  }
}

TEST_F(ResumeTest, AnInactiveWorkspaceKeepsTryingEveryFiveMinutes) {
  run({failed(Kind::workspace_inactive)}, true, 10);
  EXPECT_EQ(attempts, (std::vector<std::uint64_t>{0, 5, 15, 35, 75, 155, 315, 615, 915, 1215}));
}

TEST_F(ResumeTest, WithoutARuntimeOnlyTheLineIsLeftOut) {
  run({resumed()}, false);
  EXPECT_EQ(notes, (std::vector<std::string>{"first run", "wake", "poke"}));
}

}  // namespace
}  // namespace movrel_desktop_lib::app
