#include "base/time.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::base::time {

namespace {

using namespace std::chrono;

struct Parts {
  year_month_day ymd;
  hh_mm_ss<microseconds> hms;
};

Parts split(SysTime t) {
  const auto day = floor<days>(t);
  return Parts{year_month_day(day), hh_mm_ss<microseconds>(t - day)};
}

std::string base_text(const Parts& p) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(p.ymd.year()),
                     static_cast<unsigned>(p.ymd.month()), static_cast<unsigned>(p.ymd.day()), p.hms.hours().count(),
                     p.hms.minutes().count(), p.hms.seconds().count());
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  // Exactly n ASCII digits.
  std::expected<int, std::string> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (done()) return std::unexpected("premature end of input");
      const char c = s_[i_];
      if (c < '0' || c > '9') return std::unexpected("input contains invalid characters");
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }
  std::expected<void, std::string> expect(std::string_view any_of) {
    if (done()) return std::unexpected("premature end of input");
    if (any_of.find(s_[i_]) == std::string_view::npos) return std::unexpected("input contains invalid characters");
    ++i_;
    return {};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string format_rfc3339(SysTime t) {
  const Parts p = split(t);
  const auto us = p.hms.subseconds().count();
  std::string out = base_text(p);
  if (us == 0) {
  } else if (us % 1'000 == 0) {
    out += fmt::format(".{:03}", us / 1'000);
  } else {
    out += fmt::format(".{:06}", us);
  }
  out += 'Z';
  return out;
}

std::string format_rfc3339_millis(SysTime t) {
  const Parts p = split(t);
  return base_text(p) + fmt::format(".{:03}Z", p.hms.subseconds().count() / 1'000);
}

std::string format_rfc3339_millis(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  return format_rfc3339_millis(std::chrono::floor<std::chrono::microseconds>(t));
}

std::expected<SysTime, std::string> parse_rfc3339(std::string_view text) {
  Cursor c(text);
#define MOVREL_TRY(var, expr)        \
  auto var = (expr);                 \
  if (!var) return std::unexpected(var.error())
  MOVREL_TRY(y, c.digits(4));
  MOVREL_TRY(d1, c.expect("-"));
  MOVREL_TRY(mo, c.digits(2));
  MOVREL_TRY(d2, c.expect("-"));
  MOVREL_TRY(d, c.digits(2));
  MOVREL_TRY(sep, c.expect("Tt "));
  MOVREL_TRY(h, c.digits(2));
  MOVREL_TRY(c1, c.expect(":"));
  MOVREL_TRY(mi, c.digits(2));
  MOVREL_TRY(c2, c.expect(":"));
  MOVREL_TRY(s, c.digits(2));
  std::int64_t frac_us = 0;
  if (!c.done() && c.peek() == '.') {
    c.skip();
    int count = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      if (count < 6) frac_us = frac_us * 10 + (c.peek() - '0');
      ++count;
      c.skip();
    }
    if (count == 0) return std::unexpected(c.done() ? "premature end of input" : "input contains invalid characters");
    for (int k = count; k < 6; ++k) frac_us *= 10;
  }
  if (c.done()) return std::unexpected("premature end of input");
  int offset_min = 0;
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.skip();
  } else if (c.peek() == '+' || c.peek() == '-') {
    const int sign = c.peek() == '-' ? -1 : 1;
    c.skip();
    MOVREL_TRY(oh, c.digits(2));
    MOVREL_TRY(c3, c.expect(":"));
    MOVREL_TRY(om, c.digits(2));
    if (*oh > 23 || *om > 59) return std::unexpected("input is out of range");
    offset_min = sign * (*oh * 60 + *om);
  } else {
    return std::unexpected("input contains invalid characters");
  }
#undef MOVREL_TRY
  if (!c.done()) return std::unexpected("trailing input");
  using namespace std::chrono;
  const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::unexpected("input is out of range");
  const SysTime t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s) + microseconds(frac_us) -
                    minutes(offset_min);
  const auto utc_year = static_cast<int>(year_month_day(floor<days>(t)).year());
  if (utc_year < 0 || utc_year > 9999) return std::unexpected("input is out of range");
  return t;
}

SysTime from_unix_millis(std::int64_t ms) { return SysTime(std::chrono::milliseconds(ms)); }

std::int64_t to_unix_millis(SysTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

SysTime now_utc() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace movrel_desktop_lib::base::time
