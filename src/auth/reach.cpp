#include "auth/reach.hpp"

#include <curl/curl.h>

#include <string>

#include "api/client.hpp"
#include "auth/link.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::auth::reach {

namespace {

constexpr std::string_view kReachTarget = "movrel_desktop_lib::auth::reach";

struct Exchange {
  std::string body;
  bool head_done = false;
  bool too_long = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* curl = static_cast<CURL*>(user);
  const std::size_t n = size * count;
  if (n == 2 && data[0] == '\r' && data[1] == '\n') {
    Exchange* ex = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIVATE, reinterpret_cast<char**>(&ex));
    ex->head_done = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > static_cast<curl_off_t>(kMaxHealthBytes)) {
      ex->too_long = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->head_done = true;
  if (ex->body.size() + n > kMaxHealthBytes) {
    ex->too_long = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

}  // namespace

url::Url health_url(const url::Url& base) {
  url::Url out = link::without_query(base);
  out.pop_empty_segment();
  out.push_segment("api").value();
  out.push_segment("health").value();
  return out;
}

bool is_movrel_health(std::uint16_t status, std::string_view body) {
  if (status != 200) return false;
  const auto parsed = base::json::parse(body);
  if (!parsed || !parsed->is_object()) return false;
  const auto ok = parsed->find("ok");
  const auto release = parsed->find("release");
  return ok != parsed->end() && ok->is_boolean() && ok->get<bool>() == kHealthOk && release != parsed->end() &&
         release->is_string();
}

std::shared_ptr<HttpServerCheck> HttpServerCheck::with_timeout(std::chrono::milliseconds limit) {
  api::client::install_tls_provider();
  return std::make_shared<HttpServerCheck>(limit);
}

base::rt::Task<bool> HttpServerCheck::reachable(const url::Url& base) {
  const url::Url address = base;
  // The job may start after the awaiting sign-in has given up and dropped this check: it works on
  // its own copy.
  auto job = [check = *this, address] { return check.reachable_now(address); };
  co_return co_await base::rt::run_blocking(std::move(job));
}

bool HttpServerCheck::reachable_now(const url::Url& base) const {
  const std::string address = health_url(base).href();
  CURL* curl = curl_easy_init();
  if (!curl) {
    base::log::info(kReachTarget, "the server's health could not be read: {}", "no answer");
    return false;
  }
  Exchange ex;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(curl, CURLOPT_PRIVATE, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, curl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (ex.too_long) {
    base::log::info(kReachTarget, "the server's health answer is too long to be Movrel's ({})", status);
    return false;
  }
  if (rc != CURLE_OK && !ex.head_done) {
    base::log::info(kReachTarget, "the server's health could not be read: {}",
                    rc == CURLE_OPERATION_TIMEDOUT ? "timed out" : "no answer");
    return false;
  }
  if (rc != CURLE_OK) {
    base::log::info(kReachTarget, "the server's health answer could not be read ({})", status);
    return false;
  }
  if (!is_movrel_health(static_cast<std::uint16_t>(status), ex.body)) {
    base::log::info(kReachTarget, "the server did not answer as Movrel's health ({})", status);
    return false;
  }
  return true;
}

}  // namespace movrel_desktop_lib::auth::reach
