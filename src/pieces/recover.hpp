#pragma once
// Crash repair: a piece that a crash cut short keeps its whole pages and is closed at the last
// audio page; a recognisable Ogg file with nothing usable becomes a 20 ms silent piece, so that its
// number still exists on both tracks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pieces/error.hpp"

namespace movrel_desktop_lib::pieces::recover {

struct Page {
  std::uint64_t start = 0;  // offset of "OggS"
  std::uint64_t end = 0;    // offset just after the body
  std::int64_t granule = 0;
};

struct Repaired {
  std::string sha256;  // standard Base64, padded
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const Repaired&) const = default;
};

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, no reflection, no inversion).
std::uint32_t ogg_crc(std::span<const unsigned char> bytes);

// The whole, valid pages from the start of `data`, up to the first broken one.
std::vector<Page> scan_pages(std::span<const unsigned char> data);

// nullopt: the file is not a piece and was left alone. The duration is the last kept granule's,
// but never more than the kept packets decode to.
std::expected<std::optional<Repaired>, WriterError> recover_partial(const std::filesystem::path& path);

// True for a file that begins with a page header's worth of zeros (or is all zeros and shorter),
// as some file systems leave a file whose first blocks never reached the disk before a crash.
// Without its first page nothing of the piece can be decoded, and no file of ours starts that way.
std::expected<bool, WriterError> lost_first_page(const std::filesystem::path& path);

// Creates a silent piece where a track's piece is missing; fails if a file is already there.
std::expected<Repaired, WriterError> write_silent_piece(const std::filesystem::path& path);

}  // namespace movrel_desktop_lib::pieces::recover
