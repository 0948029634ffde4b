#pragma once
// The one error of the pieces module: the piece file, the crash repair, the aligner and the
// meeting writer all answer with it. message() is the text that is logged and shown as it is.
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "pieces/types.hpp"

namespace movrel_desktop_lib::pieces {

class WriterError {
 public:
  enum class Kind : std::uint8_t { Io, Opus, Resampler, UnsupportedRate, NoTrack, Failed };

  static WriterError io(std::error_code code);
  static WriterError io(std::error_code code, std::string text);
  static WriterError opus(std::string text);
  static WriterError resampler(std::string text);
  static WriterError unsupported_rate(std::uint32_t rate_hz);
  static WriterError no_track();
  static WriterError failed(std::string message, std::vector<ClosedPiece> pieces);

  Kind kind() const { return kind_; }
  // Io: the file-system error's kind.
  std::error_code code() const { return code_; }
  // Io: the system's text; Opus/Resampler: their text; Failed: the failure's message.
  const std::string& text() const { return text_; }
  std::uint32_t rate_hz() const { return rate_; }
  // Failed: the pieces closed before or while giving up.
  const std::vector<ClosedPiece>& pieces() const { return pieces_; }
  std::vector<ClosedPiece> take_pieces() { return std::move(pieces_); }

  std::string message() const;

  // An equal copy; an Io error is rebuilt from its kind and its display text.
  WriterError repeat() const;

 private:
  Kind kind_ = Kind::Io;
  std::error_code code_;
  std::string text_;
  std::uint32_t rate_ = 0;
  std::vector<ClosedPiece> pieces_;
};

}  // namespace movrel_desktop_lib::pieces
