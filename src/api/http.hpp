#pragma once
// The HTTP/1.1 client under the device API and the piece uploads: libcurl with one connection
// cache (a pool of idle handles with their connections) shared by every request made through one
// `Client`, and so by every scoped copy of the API client; TLS checked against the system's
// certificate store; only http and https; and
// redirects followed here rather than by libcurl so that headers bound to the service's origin
// never reach another host. Every address is read by our URL reader and libcurl is handed exactly
// its normal form, after checking that libcurl reads the same scheme, host and port from it; an
// address the two read apart is refused. A body never goes to another origin, and a redirect from
// https to http is refused.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace movrel_desktop_lib::api::http {

struct Header {
  std::string name;
  std::string value;  // may be empty
  // Dropped when a redirect leads to another origin (scheme, host or port).
  bool origin_bound = false;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string url;
  std::vector<Header> headers;    // sent in this order; libcurl adds Host and Content-Length only
  std::optional<std::string_view> body;  // borrowed; sent from memory with its length
  std::chrono::milliseconds limit{30'000};  // the whole exchange, redirects included
  // Instead of `body`: `size` bytes of an open file from its start, streamed (borrowed descriptor).
  struct File {
    int fd = -1;
    std::uint64_t size = 0;
  };
  std::optional<File> file;
  // An answer body longer than this ends the exchange with a transport error.
  std::size_t max_answer_bytes = 32 * 1024 * 1024;
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// A transport failure; the text never holds the request's address.
struct TransportError {
  std::string text;
};

struct Options {
  std::chrono::milliseconds connect_limit{10'000};
  int max_redirects = 10;
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One exchange, following redirects; a status outside 2xx is an answer, not an error.
  std::expected<Response, TransportError> send(const Request& request) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  Options options_;
};

// libcurl's process-wide set-up, once (the TLS stack included).
void global_init();

// The address as libcurl will be given it: our reader's normal form, when libcurl reads the same
// scheme, host and port from that text; an error otherwise.
std::expected<std::string, TransportError> curl_address(std::string_view address);

// Why a redirect from `from` to `to` is not followed, or nothing when it may be: only to http and
// https, never from https to http, and a request body never to an origin other than the first.
std::optional<std::string> redirect_refusal(const url::Url& from, const url::Url& to, std::string_view first_origin,
                                            bool carries_body);

// An answer body collected up to `cap` bytes; `append_bounded` is a libcurl write callback over
// it that ends the transfer (and sets `over`) instead of growing past the cap.
struct BoundedBody {
  std::string body;
  std::size_t cap = 0;
  bool over = false;
};
std::size_t append_bounded(char* ptr, std::size_t size, std::size_t n, void* body);

// True for a valid header name (RFC 9110 token characters).
bool valid_header_name(std::string_view name);
// True when every byte is TAB, 0x20-0x7E or 0x80-0xFF.
bool valid_header_value(std::string_view value);

}  // namespace movrel_desktop_lib::api::http
