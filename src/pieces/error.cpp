#include "pieces/error.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::pieces {

WriterError WriterError::io(std::error_code code) { return io(code, code.message()); }

WriterError WriterError::io(std::error_code code, std::string text) {
  WriterError e;
  e.kind_ = Kind::Io;
  e.code_ = code;
  e.text_ = std::move(text);
  return e;
}

WriterError WriterError::opus(std::string text) {
  WriterError e;
  e.kind_ = Kind::Opus;
  e.text_ = std::move(text);
  return e;
}

WriterError WriterError::resampler(std::string text) {
  WriterError e;
  e.kind_ = Kind::Resampler;
  e.text_ = std::move(text);
  return e;
}

WriterError WriterError::unsupported_rate(std::uint32_t rate_hz) {
  WriterError e;
  e.kind_ = Kind::UnsupportedRate;
  e.rate_ = rate_hz;
  return e;
}

WriterError WriterError::no_track() {
  WriterError e;
  e.kind_ = Kind::NoTrack;
  return e;
}

WriterError WriterError::failed(std::string message, std::vector<ClosedPiece> pieces) {
  WriterError e;
  e.kind_ = Kind::Failed;
  e.text_ = std::move(message);
  e.pieces_ = std::move(pieces);
  return e;
}

std::string WriterError::message() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("piece file: {}", text_);
    case Kind::Opus: return fmt::format("opus: {}", text_);
    case Kind::Resampler: return fmt::format("resampler: {}", text_);
    case Kind::UnsupportedRate: return fmt::format("unsupported sample rate {}", rate_);
    case Kind::NoTrack: return "no track to write";
    case Kind::Failed:
      return fmt::format("the writer failed ({}); {} piece(s) were closed", text_, pieces_.size());
  }
  return {};
}

WriterError WriterError::repeat() const {
  // The system error itself cannot be copied: keep its kind and its text.
  if (kind_ == Kind::Io) return io(code_, text_);
  return *this;
}

}  // namespace movrel_desktop_lib::pieces
