#include "update/plugin/fetch.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api/http.hpp"

namespace movrel_desktop_lib::update::plugin {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::chrono::seconds whole_limit(const FetchOptions& options) {
  const std::size_t rate = std::max<std::size_t>(options.min_rate, 1);
  return options.whole_grace + std::chrono::seconds((options.max_bytes + rate - 1) / rate);
}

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
  sink.cap = options.max_bytes;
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
  // A server that sends a few bytes a second passes the stall limit; this ends it.
  const auto whole = whole_limit(options);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(whole).count()));
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, api::http::append_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  if (sink.over) {
    return std::unexpected(UpdateError{fmt::format("{} is larger than {} bytes", address, sink.cap)});
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(errbuf).find("too slow") != std::string_view::npos) {
    return std::unexpected(
        UpdateError{fmt::format("the download of {} stalled for {} s", address, options.stall_limit.count())});
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(UpdateError{fmt::format("the download of {} stalled: only {} bytes came in {} s", address,
                                                   sink.body.size(), whole.count())});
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
