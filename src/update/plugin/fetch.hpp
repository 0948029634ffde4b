#pragma once
// One download of the feed: GET over https only (redirects too), TLS checked, the answer held in
// memory up to a cap. A stall limit ends a transfer that brings no byte for that long, and the
// whole transfer is bounded by the length it should have at a minimum rate, so neither a silent
// nor a dripping server can hold the update driver, which sets no time limit of its own on a
// download.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin {

struct FetchOptions {
  std::chrono::seconds stall_limit{30};
  std::chrono::seconds connect_limit{30};
  std::size_t max_bytes = 512u * 1024 * 1024;
  // The whole transfer may take `whole_grace` plus max_bytes at `min_rate` bytes a second.
  std::size_t min_rate = 16 * 1024;
  std::chrono::seconds whole_grace{60};
  // Certificates to trust instead of the system's store (a private feed, tests); checks stay on.
  std::filesystem::path ca_file;
};

// The longest a transfer of these options may take.
std::chrono::seconds whole_limit(const FetchOptions& options);

// The body of a 2xx answer; any other status, a transport failure, a stall (no byte for the stall
// limit, or the whole transfer beyond whole_limit) or an answer above the cap is an error (the text may name the address: callers pass it through without_urls).
std::expected<std::string, UpdateError> fetch(std::string_view address, const FetchOptions& options);

}  // namespace movrel_desktop_lib::update::plugin
