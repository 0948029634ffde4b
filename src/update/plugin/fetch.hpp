#pragma once
// One download of the feed: GET over https only (redirects too), TLS checked, the answer held in
// memory up to a cap. Three bounds end a transfer, each reported as what it is, so that neither a
// silent nor a dripping server can hold the update driver, which sets no time limit of its own on
// a download:
// - the connection (TCP and the TLS hello) must be set up within the connect limit;
// - a stall limit ends a transfer that brings no byte for that long;
// - the whole transfer may take `whole_grace` plus its length at `min_rate` bytes a second. The
//   length is the one the caller expects, else the one the answer declares (Content-Length); when
//   neither is known, the bytes that came so far stand for it, so a trickle of unknown length ends
//   soon after the grace while a steady transfer at the minimum rate goes on.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin {

struct FetchOptions {
  std::chrono::seconds stall_limit{30};
  std::chrono::seconds connect_limit{30};
  std::size_t max_bytes = 512u * 1024 * 1024;
  // The length the answer must not pass, when the caller knows it (the feed's package size); it
  // bounds the whole transfer's time in place of the answer's own declaration.
  std::optional<std::size_t> expected_bytes;
  std::size_t min_rate = 16 * 1024;
  std::chrono::seconds whole_grace{60};
  // Certificates to trust instead of the system's store (a private feed, tests); checks stay on.
  std::filesystem::path ca_file;
  // What the whole transfer's time is measured on; the system clock when none.
  std::shared_ptr<const clock::Clock> clock;
  // Told the body's bytes so far each time the transfer's pace is checked, on the transfer's
  // thread: what a caller on that clock can wait for before it moves the clock on.
  std::function<void(std::uint64_t received)> on_progress;
};

// The body of a 2xx answer; any other status, a transport failure, a time-out (connection, stall
// or whole transfer) or an answer above the cap is an error (the text may name the address:
// callers pass it through without_urls).
std::expected<std::string, UpdateError> fetch(std::string_view address, const FetchOptions& options);

}  // namespace movrel_desktop_lib::update::plugin
