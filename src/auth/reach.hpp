#pragma once
// Before the browser opens: does the service answer at this address, and is it this
// application's service? Only the service's own health answer counts (status 200, a JSON object
// with "ok" equal to kHealthOk and a string "release", at most 4096 bytes).
//
//   auto check = reach::HttpServerCheck::with_timeout(std::chrono::seconds(6));
//   bool ok = co_await check->reachable(web_address);
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/rt.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::auth::reach {

// The value the service puts in its health answer's "ok".
inline constexpr bool kHealthOk = true;
inline constexpr std::size_t kMaxHealthBytes = 4096;

class ServerCheck {
 public:
  virtual ~ServerCheck() = default;
  // Never fails: every problem is false, with one Info log line.
  virtual base::rt::Task<bool> reachable(const url::Url& base) = 0;
};

// GET of the health address without following redirects; the request runs on the blocking pool.
class HttpServerCheck final : public ServerCheck {
 public:
  // The limit bounds both the connection and the whole request.
  static std::shared_ptr<HttpServerCheck> with_timeout(std::chrono::milliseconds limit);
  base::rt::Task<bool> reachable(const url::Url& base) override;

  // The same check, blocking.
  bool reachable_now(const url::Url& base) const;

  explicit HttpServerCheck(std::chrono::milliseconds limit) : limit_(limit) {}

 private:
  std::chrono::milliseconds limit_;
};

// The base's path followed by "api/health", without the base's query and fragment.
url::Url health_url(const url::Url& base);

bool is_movrel_health(std::uint16_t status, std::string_view body);

}  // namespace movrel_desktop_lib::auth::reach
