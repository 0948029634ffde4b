// The download's HTTP client over libcurl's multi interface, so that a cancel is noticed between
// short polls even while no byte arrives (waiting for the head, a stalled body).
#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "api/client.hpp"
#include "transcribe/model/download.hpp"

namespace movrel_desktop_lib::transcribe::model {

namespace {

constexpr int kPollMs = 100;
using Steady = std::chrono::steady_clock;

struct Transfer {
  CURL* easy = nullptr;
  const std::function<HttpGet::Step(long)>* head = nullptr;
  const std::function<HttpGet::Step(std::string_view)>* part = nullptr;
  bool head_told = false;
  std::optional<ModelError> stopped;  // the caller's reason for ending the transfer
  Steady::time_point last_heard = Steady::now();  // when the answer last moved on

  bool tell_head() {
    if (head_told) return true;
    head_told = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (auto r = (*head)(status); !r) {
      stopped = r.error();
      return false;
    }
    return true;
  }
};

std::size_t on_header(char*, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->last_heard = Steady::now();
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_heard = Steady::now();
  if (!t->tell_head()) return 0;
  if (auto r = (*t->part)(std::string_view(data, size * n)); !r) {
    t->stopped = r.error();
    return 0;
  }
  return size * n;
}

class CurlGet final : public HttpGet {
 public:
  explicit CurlGet(ClientOptions options) : options_(std::move(options)) {}

  Step get(const std::string& url, const std::atomic<bool>& cancel, const std::function<Step(long)>& head,
           const std::function<Step(std::string_view)>& part) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) return std::unexpected(ModelError::network("the HTTP client could not be made"));
    Transfer t{easy.get(), &head, &part};
    // libcurl sends "Accept: */*" unless told otherwise; the request carries no header of ours.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept:"),
                                                                        curl_slist_free_all);
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // A public file download: every hop must stay on https, or the file could be swapped in transit.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_multi_add_handle(multi.get(), c);

    int running = 1;
    CURLcode done = CURLE_OK;
    while (running != 0) {
      if (cancel.load()) {
        curl_multi_remove_handle(multi.get(), c);
        return std::unexpected(ModelError::cancelled());
      }
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running == 0) break;
      // The read limit is the longest wait for the next part of the answer, however slowly the
      // parts come.
      if (Steady::now() - t.last_heard > options_.read) {
        curl_multi_remove_handle(multi.get(), c);
        return std::unexpected(ModelError::network(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
      }
      curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) done = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), c);
    if (t.stopped) return std::unexpected(*t.stopped);
    if (done != CURLE_OK) return std::unexpected(ModelError::network(curl_easy_strerror(done)));
    if (!t.tell_head()) return std::unexpected(*t.stopped);  // an answer without a body
    return {};
  }

 private:
  ClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpGet> download_client(ClientOptions options) {
  api::client::install_tls_provider();
  return std::make_unique<CurlGet>(std::move(options));
}

}  // namespace movrel_desktop_lib::transcribe::model
