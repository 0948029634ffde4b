#pragma once
// One download of the feed: GET over https only (redirects too), TLS checked, the answer held in
// memory up to a cap. A stall limit ends a transfer that brings no byte for that long, so a silent
// server cannot hold the update driver, which sets no time limit of its own on a download.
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
  // Certificates to trust instead of the system's store (a private feed, tests); checks stay on.
  std::filesystem::path ca_file;
};

// The body of a 2xx answer; any other status, a transport failure, a stall or an answer above the
// cap is an error (the text may name the address: callers pass it through without_urls).
std::expected<std::string, UpdateError> fetch(std::string_view address, const FetchOptions& options);

}  // namespace movrel_desktop_lib::update::plugin
