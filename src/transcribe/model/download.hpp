#pragma once
// Downloading the catalogue model into the models folder: the body is streamed into the partial
// file and hashed as it arrives, free space is checked before and every 64 MiB, and the file takes
// the model's name only when its size and SHA-256 both match the download record. A failed
// download leaves no partial file (unless the folder turned out to be a link, which is never
// deleted through) and never touches a model already at the name.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transcribe/model/catalogue.hpp"

namespace movrel_desktop_lib::transcribe::model {

class ModelError {
 public:
  enum class Kind : std::uint8_t { Cancelled, Mismatch, Network, Disk, NoSpace };
  static ModelError cancelled() { return {Kind::Cancelled, {}}; }
  static ModelError mismatch() { return {Kind::Mismatch, {}}; }
  static ModelError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static ModelError disk(std::string text) { return {Kind::Disk, std::move(text)}; }
  static ModelError no_space() { return {Kind::NoSpace, {}}; }

  Kind kind() const { return kind_; }
  // "cancelled", "the downloaded file is not the expected model", "network: {}", "disk: {}",
  // "not enough free space for the model".
  std::string message() const;
  bool operator==(const ModelError&) const = default;

 private:
  ModelError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Room kept free beyond what the download still needs, and how often it is checked again.
inline constexpr std::uint64_t kSpareBytes = 792'723'456;
inline constexpr std::uint64_t kSpaceCheckStep = 67'108'864;

using Cancel = std::shared_ptr<std::atomic<bool>>;

// One GET streamed to the caller.
class HttpGet {
 public:
  virtual ~HttpGet() = default;
  using Step = std::expected<void, ModelError>;
  // `head` is told the status once the answer's head is in (after any redirects), `part` each
  // piece of the body as it arrives; either ends the transfer by answering an error, which `get`
  // then answers. Once `cancel` is set the transfer ends with Cancelled within about 100 ms,
  // also while waiting for the head. Transport failures are Network, without the address.
  virtual Step get(const std::string& url, const std::atomic<bool>& cancel, const std::function<Step(long)>& head,
                   const std::function<Step(std::string_view)>& part) = 0;
};

struct ClientOptions {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds read{60'000};  // the longest wait for the next bytes of the answer
  std::filesystem::path ca_file;           // certificates to trust instead of the system's (tests)
};

// The download's client over libcurl: https only, redirects included; no headers of ours; no
// overall time limit. Sets up the process-wide TLS once first.
std::unique_ptr<HttpGet> download_client(ClientOptions options = {});

using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
// Free bytes where the model goes; none when the system cannot tell.
using FreeSpace = std::function<std::optional<std::uint64_t>()>;

struct Downloaded {
  std::string sha256;  // lower-case hex
  std::uint64_t received = 0;
};

// The whole download into `store`: space, folders, the partial file, acceptance.
std::expected<void, ModelError> download(const ModelStore& store, HttpGet& client, const std::string& url,
                                         const Cancel& cancel, const Progress& progress, const FreeSpace& free_space);
// The transfer alone, into `partial` (made anew, never through a link, once the answer is good).
std::expected<Downloaded, ModelError> download_to(HttpGet& client, const std::string& url,
                                                  const std::filesystem::path& partial, std::uint64_t total,
                                                  const Cancel& cancel, const Progress& progress,
                                                  const FreeSpace& free_space);
// Moves the partial file to the model's name when size and digest match the record.
std::expected<void, ModelError> accept(const ModelStore& store, const std::filesystem::path& partial,
                                       std::string_view sha256, std::uint64_t received);

}  // namespace movrel_desktop_lib::transcribe::model
