#pragma once
// How the worker reads a failed service call: the kind of call, the reaction the error asks for
// (retry, new link, file check, a hold of a piece, a meeting or the whole queue, a closed meeting),
// and the back-off between attempts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/errors.hpp"
#include "queue/types.hpp"

namespace movrel_desktop_lib::queue::worker {

// The kind of service call that failed.
enum class CallKind : std::uint8_t { Meeting = 0, Discard = 1, Piece = 2, Transfer = 3 };

struct Reaction {
  enum class Kind : std::uint8_t { Retry, NewLink, CheckFile, HoldQueue, Hold, Closed, OtherAccount };
  Kind kind = Kind::Retry;
  std::chrono::nanoseconds after{0};  // Retry: the delay the service asked for, at most 3600 s
  QueueHold hold;                     // HoldQueue
  bool piece = false;                 // Hold: the piece (true) or its whole meeting (false)
  bool operator==(const Reaction&) const = default;
};

// Where the download page is when the service names none (a build setting).
inline constexpr std::string_view kDefaultDownloadUrl = MOVREL_DOWNLOAD_URL;

Reaction classify(const api::errors::ApiError& error, CallKind kind);
// "not_found (404)", "network", "other_account": the code's text and, with an answer, its status.
std::string describe(const api::errors::ApiError& error);
// The back-off after `attempts` earlier failures, with the service's own delay, in milliseconds.
std::int64_t backoff_ms(std::uint32_t attempts, std::chrono::nanoseconds after);

}  // namespace movrel_desktop_lib::queue::worker
