#pragma once
// One piece: a single-stream Ogg Opus file (mono, 48 kHz, 20 ms packets) written as audio arrives.
// Packets are laid into pages of 50 (one second); each page of audio is flushed to the file as it
// ends, so a crash loses at most the page being filled, and every fifth is synced. Silence that
// stands for a stretch with no audio (`write_silence`) holds nothing a crash could lose: its pages
// wait in the buffer for the next flush and sync, at the latest the closing ones. The file is
// hashed as it is written, so closing costs no second read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/fs.hpp"
#include "pieces/error.hpp"

namespace movrel_desktop_lib::pieces::opus_ogg {

inline constexpr std::uint32_t kRateHz = 48000;
inline constexpr std::size_t kFrameSamples = 960;
inline constexpr std::uint64_t kPacketsPerPage = 50;
inline constexpr std::uint64_t kPagesPerSync = 5;
inline constexpr std::size_t kMaxPacketBytes = 1500;
inline constexpr std::size_t kSinkBuffer = 8192;
// The serial of pieces that cannot be attributed to a track and number ("MOVR").
inline constexpr std::uint32_t kPlainSerial = 0x4D4F5652;

// The 19-byte identification header.
std::vector<unsigned char> opus_head(std::uint16_t preskip);
// The 54-byte comment header.
std::vector<unsigned char> opus_tags();
// "opus: <function>: <libopus's text for code>".
WriterError opus_err(const char* function, int code);
// A full sync of the file where the system has one, else fsync; fsync's error is returned.
std::error_code sync_file(int fd);

// Buffered, hashing, counting writer over an open file descriptor (which it owns).
class Sink {
 public:
  explicit Sink(int fd);
  ~Sink();
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) = delete;

  // Takes what fits (at least one byte unless the file refuses); returns how many were taken.
  std::expected<std::size_t, std::error_code> write(std::span<const unsigned char> bytes);
  // Repeats write until everything is taken.
  std::expected<void, std::error_code> write_all(std::span<const unsigned char> bytes);
  std::expected<void, std::error_code> flush();

  std::uint64_t count() const { return count_; }
  int fd() const { return fd_.get(); }
  std::string finish_digest();

 private:
  base::fs::Fd fd_;
  std::vector<unsigned char> buf_;
  std::uint64_t count_ = 0;
  struct Hash;
  std::unique_ptr<Hash> hash_;
};

struct FinishedPiece {
  std::string sha256;  // standard Base64, padded
  std::uint64_t bytes = 0;
  std::uint64_t samples = 0;
  std::uint64_t syncs = 0;  // full syncs over the piece's life, the closing one included
};

class PieceFile {
 public:
  // Creates the file exclusively (never reuses an existing one) and writes both header pages.
  static std::expected<PieceFile, WriterError> create(const std::filesystem::path& path,
                                                      std::uint32_t serial, std::uint32_t bitrate);
  PieceFile(PieceFile&&) noexcept;
  PieceFile& operator=(PieceFile&&) noexcept;
  ~PieceFile();

  // Puts samples into the current frame and encodes each frame as it fills; they count as audio.
  std::expected<void, WriterError> write(std::span<const float> samples);
  // The same bytes as n zeros through `write`, for a stretch with no audio: whole frames repeat
  // the stored silent packet without a pass over samples, and their pages are not synced.
  std::expected<void, WriterError> write_silence(std::uint64_t n);
  // Encodes the full frame (or repeats the stored silent packet) and hands the packet on.
  std::expected<void, WriterError> encode_frame();
  // Holds `packet` back and writes the one held before it.
  std::expected<void, WriterError> push_packet(std::vector<unsigned char> packet);
  // Closes the stream (padding to cover the pre-skip), syncs and closes the file.
  std::expected<FinishedPiece, WriterError> finish() &&;

  std::uint64_t samples() const;
  std::uint64_t packets() const;
  std::uint64_t page_bytes() const;
  // Bytes handed to the file so far (buffered ones included).
  std::uint64_t bytes_written() const;
  // Length of the held-back packet, if any.
  std::optional<std::size_t> pending_len() const;
  std::uint32_t preskip() const;
  std::uint32_t serial() const;
  std::size_t frame_fill() const;
  // How often libopus was called; silence reuse shows here.
  std::uint64_t encoder_runs() const;
  // Full syncs made so far.
  std::uint64_t syncs() const;

 private:
  struct State;
  explicit PieceFile(std::unique_ptr<State> s);
  std::expected<void, WriterError> pass_on(std::vector<unsigned char> packet, bool audio);
  std::unique_ptr<State> s_;
};

// A complete 20 ms silent piece (three pages) with the given serial, built in memory.
std::expected<std::vector<unsigned char>, WriterError> silent_piece(std::uint32_t serial);

}  // namespace movrel_desktop_lib::pieces::opus_ogg
