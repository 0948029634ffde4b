#include "pieces/recover.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "pieces/opus_ogg.hpp"

namespace movrel_desktop_lib::pieces::recover {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    t[i] = r;
  }
  return t;
}
constexpr auto kCrcTable = make_crc_table();

constexpr std::size_t kHeaderBytes = 27;
constexpr unsigned char kEndOfStream = 0x04;

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int64_t le64s(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

std::uint32_t page_crc(std::span<const unsigned char> page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const unsigned char b = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) & 0xff) ^ b];
  }
  return crc;
}

std::string sha256_base64(std::span<const unsigned char> bytes) {
  const auto digest = base::crypto::sha256(bytes);
  return base::crypto::base64(digest);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, WriterError> write_whole(int fd, std::span<const unsigned char> bytes) {
  if (auto w = base::fs::write_all(fd, bytes); !w) return std::unexpected(WriterError::io(w.error()));
  return {};
}

std::expected<std::vector<unsigned char>, WriterError> read_file(const std::filesystem::path& path) {
  auto text = base::fs::read_all(path);
  if (!text) return std::unexpected(WriterError::io(text.error()));
  return std::vector<unsigned char>(text->begin(), text->end());
}

constexpr std::uint64_t kSilentMs = 20;

// The samples that the packets completed on `pages` decode to. Only a packet's first two bytes
// (its table of contents and, for several frames, their count) say how long it is, so a packet that
// runs on into the next page needs no copy.
std::uint64_t packet_samples(std::span<const unsigned char> data, std::span<const Page> pages) {
  std::uint64_t total = 0;
  std::array<unsigned char, 2> head{};
  std::size_t have = 0;
  for (const Page& page : pages) {
    const unsigned char* h = data.data() + page.start;
    const std::size_t segments = h[26];
    std::size_t at = page.start + kHeaderBytes + segments;
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t lacing = h[kHeaderBytes + i];
      for (std::size_t k = 0; k < lacing && have < head.size(); ++k) head[have++] = data[at + k];
      at += lacing;
      if (lacing == 255) continue;
      const int n = opus_packet_get_nb_samples(head.data(), static_cast<opus_int32>(have), opus_ogg::kRateHz);
      if (n > 0) total += static_cast<std::uint64_t>(n);
      have = 0;
    }
  }
  return total;
}

// Overwrites an existing file with a silent piece.
std::expected<std::optional<Repaired>, WriterError> replace_with_silence(const std::filesystem::path& path,
                                                                        std::uint32_t serial) {
  auto bytes = opus_ogg::silent_piece(serial);
  if (!bytes) return std::unexpected(bytes.error());
  const base::fs::Fd f{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
  if (!f.valid()) return std::unexpected(WriterError::io(last_error()));
  if (auto w = write_whole(f.get(), *bytes); !w) return std::unexpected(w.error());
  if (::fsync(f.get()) != 0) return std::unexpected(WriterError::io(last_error()));
  return Repaired{sha256_base64(*bytes), bytes->size(), kSilentMs};
}

}  // namespace

std::uint32_t ogg_crc(std::span<const unsigned char> bytes) {
  std::uint32_t crc = 0;
  for (unsigned char b : bytes) crc = (crc << 8) ^ kCrcTable[((crc >> 24) & 0xff) ^ b];
  return crc;
}

std::vector<Page> scan_pages(std::span<const unsigned char> data) {
  std::vector<Page> pages;
  std::size_t o = 0;
  while (data.size() - o >= kHeaderBytes) {
    const unsigned char* h = data.data() + o;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
    const std::size_t segments = h[26];
    if (data.size() - o < kHeaderBytes + segments) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[kHeaderBytes + i];
    const std::size_t len = kHeaderBytes + segments + body;
    if (data.size() - o < len) break;
    if (page_crc(data.subspan(o, len)) != le32(h + 22)) break;
    pages.push_back(Page{o, o + len, le64s(h + 6)});
    o += len;
  }
  return pages;
}

std::expected<std::optional<Repaired>, WriterError> recover_partial(const std::filesystem::path& path) {
  auto read = read_file(path);
  if (!read) return std::unexpected(read.error());
  std::vector<unsigned char>& data = *read;

  const auto pages = scan_pages(data);
  if (pages.empty()) {
    // A file cut inside its very first capture pattern (or before it) was still a piece.
    constexpr std::string_view kCapture = "OggS";
    const std::string_view head(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 4));
    const bool starts_ogg = kCapture.starts_with(head);
    if (starts_ogg) return replace_with_silence(path, opus_ogg::kPlainSerial);
    return std::optional<Repaired>{};
  }

  const Page& first = pages.front();
  const unsigned char* first_hdr = data.data() + first.start;
  const std::size_t first_body = first.start + kHeaderBytes + first_hdr[26];
  if (first.end - first_body < 12 || std::memcmp(data.data() + first_body, "OpusHead", 8) != 0) {
    return std::optional<Repaired>{};
  }
  const std::uint32_t serial = le32(first_hdr + 14);
  if (pages.size() < 3) return replace_with_silence(path, serial);

  const std::uint64_t preskip = static_cast<std::uint64_t>(data[first_body + 10]) |
                                static_cast<std::uint64_t>(data[first_body + 11]) << 8;
  const Page* kept = nullptr;
  for (std::size_t i = pages.size(); i-- > 2;) {
    if (pages[i].granule >= 0) {
      kept = &pages[i];
      break;
    }
  }
  if (kept == nullptr) return replace_with_silence(path, serial);

  unsigned char* hdr = data.data() + kept->start;
  const bool closed = (hdr[5] & kEndOfStream) != 0;
  if (!closed || kept->end != data.size()) {
    if (!closed) {
      hdr[5] |= kEndOfStream;
      const std::uint32_t crc = page_crc(std::span<const unsigned char>(hdr, kept->end - kept->start));
      for (int i = 0; i < 4; ++i) hdr[22 + i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xff);
    }
    const base::fs::Fd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!f.valid()) return std::unexpected(WriterError::io(last_error()));
    if (::lseek(f.get(), static_cast<off_t>(kept->start), SEEK_SET) < 0) {
      return std::unexpected(WriterError::io(last_error()));
    }
    if (auto w = write_whole(f.get(), std::span<const unsigned char>(hdr, kept->end - kept->start)); !w) {
      return std::unexpected(w.error());
    }
    if (::ftruncate(f.get(), static_cast<off_t>(kept->end)) != 0) return std::unexpected(WriterError::io(last_error()));
    if (::fsync(f.get()) != 0) return std::unexpected(WriterError::io(last_error()));
  }

  // A granule beyond what the packets hold is forged or damaged, and would be taken for hours.
  const std::span<const Page> audio_pages(pages.data() + 2, static_cast<std::size_t>(kept - pages.data()) - 1);
  const auto granule = std::min(static_cast<std::uint64_t>(kept->granule), packet_samples(data, audio_pages));
  const std::uint64_t audio = granule > preskip ? granule - preskip : 0;
  return Repaired{sha256_base64(std::span<const unsigned char>(data.data(), kept->end)), kept->end, audio / 48};
}

std::expected<bool, WriterError> lost_first_page(const std::filesystem::path& path) {
  const base::fs::Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!f.valid()) return std::unexpected(WriterError::io(last_error()));
  std::array<unsigned char, kHeaderBytes> head{};
  ssize_t n = 0;
  do {
    n = ::pread(f.get(), head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(WriterError::io(last_error()));
  return n > 0 && std::all_of(head.begin(), head.begin() + n, [](unsigned char b) { return b == 0; });
}

std::expected<Repaired, WriterError> write_silent_piece(const std::filesystem::path& path) {
  auto bytes = opus_ogg::silent_piece(opus_ogg::kPlainSerial);
  if (!bytes) return std::unexpected(bytes.error());
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(WriterError::io(ec));
  }
  const base::fs::Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (!f.valid()) return std::unexpected(WriterError::io(last_error()));
  if (auto w = write_whole(f.get(), *bytes); !w) return std::unexpected(w.error());
  if (::fsync(f.get()) != 0) return std::unexpected(WriterError::io(last_error()));
  return Repaired{sha256_base64(*bytes), bytes->size(), kSilentMs};
}

}  // namespace movrel_desktop_lib::pieces::recover
