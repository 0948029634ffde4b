#include "tray/pause.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

namespace movrel_desktop_lib::tray::pause {

namespace {

using base::time::SysTime;
using std::chrono::seconds;

// Local 00:00:00 of the day after `now`'s local day, read with the given daylight-saving flag;
// none unless the instant found really shows that midnight locally.
std::optional<std::time_t> midnight_with(const std::tm& next_day, int isdst) {
  std::tm want = next_day;
  want.tm_isdst = isdst;
  const std::time_t t = std::mktime(&want);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm back{};
  if (!localtime_r(&t, &back)) return std::nullopt;
  if (back.tm_year != next_day.tm_year || back.tm_mon != next_day.tm_mon || back.tm_mday != next_day.tm_mday ||
      back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) {
    return std::nullopt;
  }
  return t;
}

std::optional<std::time_t> next_local_midnight(std::time_t now) {
  tzset();
  std::tm local{};
  if (!localtime_r(&now, &local)) return std::nullopt;
  // Normalise the day after (month and year ends) through a noon that always exists.
  std::tm noon = local;
  noon.tm_mday += 1;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 0;
  noon.tm_isdst = -1;
  const std::time_t noon_t = std::mktime(&noon);
  if (noon_t == static_cast<std::time_t>(-1) || !localtime_r(&noon_t, &noon)) return std::nullopt;
  noon.tm_hour = 0;
  const auto standard = midnight_with(noon, 0);
  const auto daylight = midnight_with(noon, 1);
  if (standard && daylight) return std::min(*standard, *daylight);
  return standard ? standard : daylight;
}

}  // namespace

SysTime pause_until(PauseKind kind, SysTime now) {
  switch (kind) {
    case PauseKind::Hour: return now + seconds(3600);
    case PauseKind::Tomorrow: {
      const auto secs = std::chrono::floor<seconds>(now).time_since_epoch().count();
      if (const auto t = next_local_midnight(static_cast<std::time_t>(secs))) {
        return SysTime(seconds(*t));
      }
      return now + seconds(86'400);
    }
    case PauseKind::Indefinite: break;
  }
  // 9999-12-31T23:59:59Z
  return SysTime(seconds(253'402'300'799));
}

}  // namespace movrel_desktop_lib::tray::pause
