// When each pause ends, with the local midnight taken from the system's time-zone database.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "tray/pause.hpp"

namespace movrel_desktop_lib::tray::pause {
namespace {

using base::time::SysTime;

SysTime at(std::string_view text) { return *base::time::parse_rfc3339(text); }

class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PauseUntil, HourAndIndefinite) {
  const SysTime now = at("2026-05-01T10:15:30.5Z");
  EXPECT_EQ(pause_until(PauseKind::Hour, now), at("2026-05-01T11:15:30.5Z"));
  EXPECT_EQ(pause_until(PauseKind::Indefinite, now), at("9999-12-31T23:59:59Z"));
}

TEST(PauseUntil, TomorrowIsTheNextLocalMidnight) {
  struct Case {
    const char* zone;
    std::string_view now;
    std::string_view until;
  };
  const Case cases[] = {
      {"UTC", "2026-05-01T23:30:00Z", "2026-05-02T00:00:00Z"},
      {"UTC", "2026-12-31T00:00:00Z", "2027-01-01T00:00:00Z"},
      {"Asia/Riyadh", "2026-05-01T20:30:00Z", "2026-05-01T21:00:00Z"},  // 23:30 local
      // Havana turns its clocks back at 01:00 to 00:00 on 1 November 2026: the earlier midnight.
      {"America/Havana", "2026-10-31T16:00:00Z", "2026-11-01T04:00:00Z"},
      // Havana skips from 00:00 to 01:00 on 8 March 2026: 24 hours after the choice.
      {"America/Havana", "2026-03-07T23:00:00Z", "2026-03-08T23:00:00Z"},
  };
  for (const auto& c : cases) {
    const InZone zone(c.zone);
    EXPECT_EQ(base::time::format_rfc3339(pause_until(PauseKind::Tomorrow, at(c.now))), c.until) << c.zone << " " << c.now;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::tray::pause
