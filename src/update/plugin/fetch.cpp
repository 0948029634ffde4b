#include "update/plugin/fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api/http.hpp"

namespace movrel_desktop_lib::update::plugin {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The whole transfer's bound, checked by libcurl's progress callback on the caller's clock.
struct Pace {
  const clock::Clock* clock = nullptr;
  std::function<void(std::uint64_t)> on_progress;
  std::uint64_t start_ms = 0;
  std::uint64_t grace_ms = 0;
  std::uint64_t min_rate = 1;
  std::size_t cap = 0;
  std::optional<std::uint64_t> expected;
  // Set when the bound ended the transfer.
  bool over = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> length;  // the length the bound was held to; none: unknown
};

int keep_pace(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& pace = *static_cast<Pace*>(data);
  if (pace.on_progress) pace.on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)));
  const std::uint64_t now = pace.clock->mono_ms();
  const std::uint64_t elapsed = now > pace.start_ms ? now - pace.start_ms : 0;
  // Never above the cap, which ends the transfer anyway, so the product below cannot overflow.
  std::optional<std::uint64_t> length = pace.expected;
  if (!length && dltotal > 0) length = std::min<std::uint64_t>(static_cast<std::uint64_t>(dltotal), pace.cap);
  const std::uint64_t counted = length ? *length : std::min<std::uint64_t>(static_cast<std::uint64_t>(dlnow), pace.cap);
  if (elapsed <= pace.grace_ms + counted * 1000 / pace.min_rate) return 0;
  pace.over = true;
  pace.elapsed_ms = elapsed;
  pace.length = length;
  return 1;
}

UpdateError too_long(std::string_view address, const Pace& pace, std::size_t received, std::size_t min_rate) {
  const auto secs = pace.elapsed_ms / 1000;
  if (pace.length) {
    return fail(fmt::format("the download of {} timed out after {} s: {} of {} bytes came", address, secs, received,
                            *pace.length));
  }
  return fail(fmt::format("the download of {} timed out after {} s: {} bytes came, under {} bytes a second", address,
                          secs, received, min_rate));
}

}  // namespace

std::expected<std::string, UpdateError> fetch(std::string_view address, const FetchOptions& options) {
  if (!address.starts_with("https://")) {
    return std::unexpected(UpdateError{fmt::format("the address {} is not https", address)});
  }
  api::http::global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(UpdateError{"the download could not be started"});
  CURL* c = easy.get();
  const std::string url(address);
  char errbuf[CURL_ERROR_SIZE] = {0};
  api::http::BoundedBody sink;
  sink.cap = options.expected_bytes ? std::min(*options.expected_bytes, options.max_bytes) : options.max_bytes;
  const auto clock = options.clock ? options.clock : clock::system_clock();
  Pace pace;
  pace.clock = clock.get();
  pace.on_progress = options.on_progress;
  pace.grace_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(options.whole_grace).count());
  pace.min_rate = std::max<std::uint64_t>(options.min_rate, 1);
  pace.cap = sink.cap;
  if (options.expected_bytes) pace.expected = sink.cap;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_limit.count()));
  // Under one byte a second for the whole stall limit ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  // A server that sends a few bytes a second passes the stall limit; the pace ends it. libcurl
  // calls this at least once a second, data or not.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_pace);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &pace);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, api::http::append_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  pace.start_ms = clock->mono_ms();
  const CURLcode rc = curl_easy_perform(c);
  if (sink.over) {
    return std::unexpected(UpdateError{fmt::format("{} is larger than {} bytes", address, sink.cap)});
  }
  if (pace.over) return std::unexpected(too_long(address, pace, sink.body.size(), pace.min_rate));
  if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(errbuf).find("too slow") != std::string_view::npos) {
    return std::unexpected(
        UpdateError{fmt::format("the download of {} stalled for {} s", address, options.stall_limit.count())});
  }
  // The handle's only other time limit.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(UpdateError{fmt::format("no connection to {} was set up within {} s", address,
                                                   options.connect_limit.count())});
  }
  if (rc != CURLE_OK) {
    const std::string text = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
    return std::unexpected(UpdateError{fmt::format("{} could not be downloaded: {}", address, text)});
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return std::unexpected(UpdateError{fmt::format("{} answered with status {}", address, status)});
  }
  return std::move(sink.body);
}

}  // namespace movrel_desktop_lib::update::plugin
