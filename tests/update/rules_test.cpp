#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/rt.hpp"
#include "update/driver.hpp"
#include "update/install_gate.hpp"
#include "update/without_urls.hpp"

namespace movrel_desktop_lib::update {
namespace {

TEST(WithoutUrls, ReplacesEveryAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"no address here", "no address here"},
      {"HTTPS://Feed.example/x?token=1 failed", "<feed> failed"},
      {"see (https://a.example/b) now", "see (<feed>) now"},
      {"at the end http://a.example/x", "at the end <feed>"},
      {"http://one/ and https://two/", "<feed> and <feed>"},
      {"'https://q/'\"http://r\"<http://s>[https://t]", "'<feed>'\"<feed>\"<<feed>>[<feed>]"},
      {"https://a/b\u3000next", "<feed>\u3000next"},  // Unicode white space ends it too
      {"httpx://a b", "httpx://a b"},
      {"ftp://a/b", "ftp://a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_urls(in), out) << in;
}

TEST(InstallGate, SpeedTestIsReadAfterTheInnerAnswer) {
  base::rt::Runtime rt;
  std::atomic<bool> speed{false};
  InstallGate inner_answer;
  GateFn inner = [&inner_answer, &speed]() -> base::rt::Task<InstallGate> {
    // The flag changes while the question is out: the answer must carry the later reading.
    speed = !speed;
    return [](InstallGate a) -> base::rt::Task<InstallGate> { co_return a; }(inner_answer);
  };
  GateFn gate = held_by_speed_test(inner, [&speed] { return speed.load(); });

  auto answer = rt.block_on(gate());
  EXPECT_TRUE(answer.speed_test);
  EXPECT_FALSE(answer.allows_install());  // held by the speed test though the recorder allows it

  inner_answer.session_unsettled = true;
  inner_answer.speed_test = true;  // overwritten by the predicate
  answer = rt.block_on(gate());
  EXPECT_FALSE(answer.speed_test);
  EXPECT_TRUE(answer.session_unsettled);
  EXPECT_FALSE(answer.allows_install());

  EXPECT_TRUE(rt.block_on(open_gate()()).allows_install());
}

TEST(Reporter, LeavesOutRepeatsOnly) {
  std::vector<UpdateState> seen;
  Reporter reporter([&seen](const UpdateState& s) { seen.push_back(s); });
  reporter.report(UpdateKind::checking, std::nullopt);
  reporter.report(UpdateKind::checking, std::nullopt);
  reporter.report(UpdateKind::downloading, "1.0.9");
  reporter.report(UpdateKind::downloading, "1.0.9");
  reporter.report(UpdateKind::downloading, "1.0.10");
  const std::vector<UpdateState> want = {
      {UpdateKind::checking, std::nullopt}, {UpdateKind::downloading, "1.0.9"}, {UpdateKind::downloading, "1.0.10"}};
  EXPECT_EQ(seen, want);
}

TEST(CheckLine, LevelsAndTexts) {
  using base::log::Level;
  auto failed = check_line(CheckReason::wake, "1.0.8", std::unexpected(std::string("GET https://f/m.json 500")));
  EXPECT_EQ(failed, std::make_pair(Level::warn, std::string("update check (wake): failed: GET <feed> 500")));
  EXPECT_EQ(check_line(CheckReason::launch, "1.0.8", std::optional<std::string>()),
            std::make_pair(Level::info, std::string("update check (launch): 1.0.8 is the newest")));
  EXPECT_EQ(check_line(CheckReason::min_version, "1.0.8", std::optional<std::string>("1.1.0")),
            std::make_pair(Level::info, std::string("update check (min_version): found 1.1.0")));
}

}  // namespace
}  // namespace movrel_desktop_lib::update
