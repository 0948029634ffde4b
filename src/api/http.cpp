#include "api/http.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::api::http {

namespace {

constexpr std::size_t kLockKinds = CURL_LOCK_DATA_LAST + 1;

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)[static_cast<std::size_t>(data) % kLockKinds].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<std::mutex*>(user)[static_cast<std::size_t>(data) % kLockKinds].unlock();
}

struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

std::size_t read_cb(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* src = static_cast<FileSource*>(user);
  const std::uint64_t left = src->size - src->offset;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * n));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t got = ::pread(src->fd, buffer, want, static_cast<off_t>(src->offset));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank or cannot be read ends the transfer rather than sending a short body.
    if (got <= 0) return CURL_READFUNC_ABORT;
    src->offset += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// libcurl's own reading of our normal form, kept when it names the same place.
std::expected<CurlUrl, TransportError> curl_url_for(const url::Url& ours) {
  CurlUrl u(curl_url());
  if (!u) return std::unexpected(TransportError{"the HTTP request could not be started"});
  if (curl_url_set(u.get(), CURLUPART_URL, ours.href().c_str(), 0) != CURLUE_OK) {
    return std::unexpected(TransportError{"the address could not be read by the HTTP client"});
  }
  const std::string port = ours.port() ? std::to_string(*ours.port()) : std::string();
  if (base::text::ascii_lower(url_part(u.get(), CURLUPART_SCHEME)) != ours.scheme() ||
      base::text::ascii_lower(url_part(u.get(), CURLUPART_HOST)) != ours.host() || url_part(u.get(), CURLUPART_PORT) != port) {
    return std::unexpected(TransportError{"the address reads differently to the HTTP client; it was not used"});
  }
  return u;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The methods HTTP defines as safe to repeat.
bool idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The transport error's text without the request address or any part of its query.
std::string scrub(std::string text, std::string_view address) {
  auto erase_all = [&text](std::string_view what) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what)) {
      text.erase(pos, what.size());
    }
  };
  erase_all(address);
  if (const auto q = address.find('?'); q != std::string_view::npos) {
    erase_all(address.substr(0, q));
    erase_all(address.substr(q + 1));
  }
  return text;
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) base::fatal("the HTTP client builds");
  });
}

std::expected<std::string, TransportError> curl_address(std::string_view address) {
  auto ours = url::parse(address);
  if (!ours) return std::unexpected(TransportError{"the address is not a valid URL"});
  auto theirs = curl_url_for(*ours);
  if (!theirs) return std::unexpected(std::move(theirs.error()));
  return ours->href();
}

std::optional<std::string> redirect_refusal(const url::Url& from, const url::Url& to, std::string_view first_origin,
                                            bool carries_body) {
  if (to.scheme() != "http" && to.scheme() != "https") {
    return "a redirect led to an address that is not http or https";
  }
  if (from.scheme() == "https" && to.scheme() != "https") return "a redirect from https to http was refused";
  if (carries_body && to.origin() != first_origin) {
    return "a redirect to another origin would send the request body there";
  }
  return std::nullopt;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  }
  return true;
}

// The connection cache: idle easy handles, each keeping its live connection for the next call.
// libcurl's shared connection cache is not safe between concurrent threads, so connections are
// pooled by handle instead; the DNS and TLS session caches are shared through a share handle.
struct Client::Shared {
  static constexpr std::size_t kMaxIdle = 8;

  CURLSH* share = nullptr;
  std::array<std::mutex, kLockKinds> locks;
  std::mutex pool_mu;
  std::vector<CURL*> idle;

  Shared() {
    share = curl_share_init();
    if (share == nullptr) base::fatal("the HTTP client builds");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(share, CURLSHOPT_USERDATA, locks.data());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    if (h == nullptr) return;
    curl_easy_reset(h);  // drops pointers into the finished call (headers, buffers, callbacks)
    {
      std::lock_guard lock(pool_mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

Client::Client(Options options) : options_(options) {
  global_init();
  shared_ = std::make_unique<Shared>();
}

Client::~Client() = default;

std::expected<Response, TransportError> Client::send(const Request& request) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.limit;

  auto first = url::parse(request.url);
  if (!first) return std::unexpected(TransportError{"the address is not a valid URL"});
  if (first->scheme() != "http" && first->scheme() != "https") {
    return std::unexpected(TransportError{"the address is not http or https"});
  }
  url::Url current = std::move(*first);
  const std::string first_origin = current.origin();
  std::string method = request.method;
  std::optional<std::string_view> body = request.body;
  std::optional<Request::File> file = request.file;
  const bool sent_body = request.body || request.file;
  bool same_origin = true;

  struct Lease {
    Shared& pool;
    CURL* handle;
    ~Lease() { pool.give_back(handle); }
  } lease{*shared_, shared_->take()};
  CURL* c = lease.handle;
  if (c == nullptr) return std::unexpected(TransportError{"the HTTP request could not be started"});

  for (int hop = 0;; ++hop) {
    curl_easy_reset(c);  // options only: the handle's live connection stays for reuse
    char errbuf[CURL_ERROR_SIZE] = {0};
    BoundedBody answer;
    answer.cap = request.max_answer_bytes;
    FileSource source;

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(TransportError{"operation timed out"});

    auto where = curl_url_for(current);
    if (!where) return std::unexpected(std::move(where.error()));
    curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(c, CURLOPT_CURLU, where->get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_limit.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_bounded);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    // libcurl sends a request once more by itself when a kept-alive connection dies before any
    // answer, though the server may have acted on it. Only on a connection of its own is a call that
    // must not happen twice safe from that.
    if (!idempotent(method)) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);

    if (file) {
      source = FileSource{file->fd, file->size, 0};
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      if (method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file->size));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, read_cb);
      curl_easy_setopt(c, CURLOPT_READDATA, &source);
      curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    } else if (method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || body) {
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      const std::string_view b = body.value_or(std::string_view{});
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.empty() ? "" : b.data());
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Exactly the request's headers: libcurl's own Accept, Expect and form Content-Type go.
    const bool has_body = body || file;
    curl_slist* raw = nullptr;
    bool has_content_type = false;
    for (const auto& h : request.headers) {
      if (h.origin_bound && !same_origin) continue;
      if (!has_body && sent_body && iequals(h.name, "content-type")) continue;  // the body was dropped
      if (iequals(h.name, "content-type")) has_content_type = true;
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      raw = curl_slist_append(raw, line.c_str());
    }
    raw = curl_slist_append(raw, "Accept:");
    raw = curl_slist_append(raw, "Expect:");
    if (!has_content_type) raw = curl_slist_append(raw, "Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> list(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = curl_easy_perform(c);
    if (answer.over) {
      return std::unexpected(
          TransportError{fmt::format("the answer is larger than {} bytes and was not read", answer.cap)});
    }
    if (rc != CURLE_OK) {
      std::string text = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return std::unexpected(TransportError{scrub(std::move(text), current.href())});
    }

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    curl_header* location = nullptr;
    if (!redirect || curl_easy_header(c, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK ||
        location == nullptr) {
      return Response{static_cast<std::uint16_t>(status), std::move(answer.body)};
    }

    if (hop >= options_.max_redirects) return std::unexpected(TransportError{"too many redirects"});
    // The target as our reader resolves it against the current address, never libcurl's reading.
    auto target = current.join(location->value);
    if (!target) return std::unexpected(TransportError{"a redirect led to an address that is not valid"});
    if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      body.reset();
      file.reset();
    }
    if (auto refused = redirect_refusal(current, *target, first_origin, body || file)) {
      return std::unexpected(TransportError{std::move(*refused)});
    }
    if (target->origin() != first_origin) same_origin = false;
    current = std::move(*target);
  }
}

std::size_t append_bounded(char* ptr, std::size_t size, std::size_t n, void* body) {
  auto* b = static_cast<BoundedBody*>(body);
  if (b->body.size() + size * n > b->cap) {
    b->over = true;
    return 0;  // ends the transfer
  }
  b->body.append(ptr, size * n);
  return size * n;
}

}  // namespace movrel_desktop_lib::api::http
