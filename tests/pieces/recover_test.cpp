#include "pieces/recover.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto.hpp"
#include "pieces/opus_ogg.hpp"
#include "pieces/piece_reader.hpp"

namespace movrel_desktop_lib::pieces::recover {
namespace {

using piece_test::read_piece;
using piece_test::slurp;
using piece_test::TempDir;

void spit(const std::filesystem::path& p, std::span<const unsigned char> bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string digest(std::span<const unsigned char> bytes) { return base::crypto::base64(base::crypto::sha256(bytes)); }

// A closed piece of `seconds` of audio, as the writer leaves it.
std::vector<unsigned char> finished_piece(const TempDir& dir, double seconds, std::uint32_t serial = 0x1234) {
  const auto path = dir / "source.opus";
  std::filesystem::remove(path);
  auto piece = opus_ogg::PieceFile::create(path, serial, 28000);
  EXPECT_TRUE(piece);
  EXPECT_TRUE(piece->write(piece_test::voice(static_cast<std::size_t>(seconds * 48000))));
  EXPECT_TRUE(std::move(*piece).finish());
  return slurp(path);
}

std::uint32_t serial_of(std::span<const unsigned char> bytes) {
  return bytes[14] | bytes[15] << 8 | bytes[16] << 16 | static_cast<std::uint32_t>(bytes[17]) << 24;
}

TEST(OggCrc, MatchesAPageLibOggWrote) {
  TempDir dir;
  const auto bytes = finished_piece(dir, 0.1);
  const auto pages = scan_pages(bytes);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages.back().end, bytes.size());
}

TEST(RecoverPartial, KeepsWholePagesAndClosesTheLastAudioPage) {
  TempDir dir;
  const auto full = finished_piece(dir, 45.5);
  const auto pages = scan_pages(full);
  ASSERT_EQ(pages.size(), 2u + 46u);
  const std::uint32_t preskip = read_piece(full).preskip;
  const Page& page40 = pages[2 + 39];

  // Cut inside the 40th audio page: the 39th is the new end.
  const auto path = dir / "0000.opus";
  spit(path, std::span(full).first(page40.start + (page40.end - page40.start) / 2));
  auto r = recover_partial(path);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  const auto repaired = slurp(path);
  EXPECT_EQ((*r)->bytes, page40.start);
  EXPECT_EQ(repaired.size(), page40.start);
  EXPECT_EQ((*r)->sha256, digest(repaired));
  EXPECT_EQ((*r)->duration_ms, (1'872'000u - preskip) / 48);
  const auto read = read_piece(repaired);
  ASSERT_EQ(read.error, "");
  EXPECT_TRUE(read.pages.back().eos);
  EXPECT_EQ(read.pages.back().granule, 1'872'000);
  EXPECT_EQ(read.pcm.size(), 1'872'000u - preskip);

  // Repairing again changes nothing.
  auto again = recover_partial(path);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, **r);
  EXPECT_EQ(slurp(path), repaired);
}

TEST(RecoverPartial, FinishedPieceIsUntouchedAndStrayBytesAreDropped) {
  TempDir dir;
  const auto full = finished_piece(dir, 2.5);
  const auto path = dir / "0001.opus";
  spit(path, full);
  auto r = recover_partial(path);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->sha256, digest(full));
  EXPECT_EQ((*r)->bytes, full.size());
  EXPECT_EQ((*r)->duration_ms, 2500u);
  EXPECT_EQ(slurp(path), full);

  auto stray = full;
  stray.insert(stray.end(), {'O', 'g', 'g', 'S', 0, 1, 2});
  spit(path, stray);
  r = recover_partial(path);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(slurp(path), full);
  EXPECT_EQ((*r)->sha256, digest(full));
}

TEST(RecoverPartial, FlippedByteEndsTheGoodDataAtThePageBefore) {
  TempDir dir;
  const auto full = finished_piece(dir, 12.0);
  const auto pages = scan_pages(full);
  auto broken = full;
  const Page& page10 = pages[2 + 9];
  broken[page10.start + 40] ^= 0x20;
  const auto path = dir / "0002.opus";
  spit(path, broken);
  auto r = recover_partial(path);
  ASSERT_TRUE(r && r->has_value());
  const auto repaired = slurp(path);
  EXPECT_EQ(repaired.size(), page10.start);
  const auto read = read_piece(repaired);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.pages.back().granule, 9 * 48000);
}

TEST(RecoverPartial, NothingUsableBecomesASilentPiece) {
  TempDir dir;
  const auto full = finished_piece(dir, 1.0, 0x55AA);
  const auto pages = scan_pages(full);
  struct Case {
    std::string name;
    std::vector<unsigned char> bytes;
    std::uint32_t serial;
  };
  const std::vector<Case> cases = {
      {"headers only", {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(pages[1].end)}, 0x55AA},
      {"cut inside the tags page", {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(pages[1].end - 3)}, 0x55AA},
      {"cut inside the head page", {full.begin(), full.begin() + 30}, opus_ogg::kPlainSerial},
      {"empty", {}, opus_ogg::kPlainSerial},
      {"two letters", {'O', 'g'}, opus_ogg::kPlainSerial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "0003.opus";
    spit(path, c.bytes);
    auto r = recover_partial(path);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    const auto now = slurp(path);
    EXPECT_EQ((*r)->duration_ms, 20u);
    EXPECT_EQ((*r)->bytes, now.size());
    EXPECT_EQ((*r)->sha256, digest(now));
    EXPECT_EQ(serial_of(now), c.serial);
    const auto read = read_piece(now);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.pcm.size(), 960u);
    auto again = recover_partial(path);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, **r);
  }
}

// Rewrites a page's granule position and makes its checksum good again, as a forger would.
void forge_granule(std::vector<unsigned char>& bytes, const Page& page, std::int64_t granule) {
  const auto g = static_cast<std::uint64_t>(granule);
  for (int i = 0; i < 8; ++i) bytes[page.start + 6 + i] = static_cast<unsigned char>(g >> (8 * i));
  for (int i = 22; i < 26; ++i) bytes[page.start + i] = 0;
  const std::uint32_t crc = ogg_crc(std::span(bytes).subspan(page.start, page.end - page.start));
  for (int i = 0; i < 4; ++i) bytes[page.start + 22 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

// The duration comes from the last granule, which counts only as far as the packets before it
// carry audio; the writer's own granules, the end trim of the last page included, always do.
TEST(RecoverPartial, TheDurationNeverOutrunsThePacketsPresent) {
  TempDir dir;
  const auto path = dir / "0005.opus";
  for (const double seconds : {0.033, 1.0, 1.013, 2.5}) {
    SCOPED_TRACE(seconds);
    spit(path, finished_piece(dir, seconds));
    auto r = recover_partial(path);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->duration_ms, static_cast<std::size_t>(seconds * 48000) / 48);
  }

  // A granule of 2^32 would read as about a day.
  constexpr std::int64_t kForged = std::int64_t{1} << 32;
  auto closed = finished_piece(dir, 0.033);
  forge_granule(closed, scan_pages(closed).back(), kForged);
  const auto long_piece = finished_piece(dir, 2.5);
  const auto pages = scan_pages(long_piece);
  std::vector<unsigned char> cut(long_piece.begin(), long_piece.begin() + static_cast<std::ptrdiff_t>(pages[4].end) - 1);
  forge_granule(cut, pages[3], kForged);
  const std::uint32_t preskip = read_piece(long_piece).preskip;
  // Two packets hold the 33 ms piece with its pre-skip; two full pages hold 100 packets.
  const std::vector<std::pair<std::vector<unsigned char>, std::uint64_t>> forged = {
      {closed, (2 * 960 - preskip) / 48},
      {cut, (100 * 960 - preskip) / 48},
  };
  for (const auto& [bytes, ms] : forged) {
    SCOPED_TRACE(bytes.size());
    spit(path, bytes);
    auto r = recover_partial(path);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->duration_ms, ms);
  }
}

TEST(RecoverPartial, ALinkAtThePieceNameIsNeverWrittenThrough) {
  TempDir dir;
  const auto full = finished_piece(dir, 2.0);
  const auto pages = scan_pages(full);
  const std::vector<std::vector<unsigned char>> cuts = {
      {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(pages[3].end - 5)},  // closed in place
      {full.begin(), full.begin() + static_cast<std::ptrdiff_t>(pages[1].end)},      // replaced by silence
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.size());
    const auto target = dir / "elsewhere.opus";
    const auto path = dir / "0004.opus";
    spit(target, cut);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    EXPECT_FALSE(recover_partial(path));
    EXPECT_EQ(slurp(target), cut);
  }
}

TEST(RecoverPartial, OtherFilesAreNotPiecesAndStayAsTheyAre) {
  TempDir dir;
  // An Ogg stream whose first page is not an OpusHead.
  std::vector<unsigned char> vorbis_like = finished_piece(dir, 0.5);
  const auto pages = scan_pages(vorbis_like);
  std::copy_n("\x01vorbis\0\0", 8, vorbis_like.begin() + 28);
  // Give the edited page a valid checksum, so only its content makes it foreign.
  for (int i = 22; i < 26; ++i) vorbis_like[i] = 0;
  const std::uint32_t crc = ogg_crc(std::span(vorbis_like).first(pages[0].end));
  for (int i = 0; i < 4; ++i) vorbis_like[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
  ASSERT_EQ(scan_pages(vorbis_like).size(), pages.size());

  const std::vector<unsigned char> wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  for (const auto& bytes : {vorbis_like, wav, std::vector<unsigned char>{'x'}}) {
    const auto path = dir / "other.opus";
    spit(path, bytes);
    auto r = recover_partial(path);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(slurp(path), bytes);
  }
  auto missing = recover_partial(dir / "nope.opus");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), WriterError::Kind::Io);
}

TEST(RecoverPartial, EveryCutOfAPieceRepairsToADecodablePiece) {
  TempDir dir;
  const auto full = finished_piece(dir, 2.5);
  const auto path = dir / "cut.opus";
  for (std::size_t len = 0; len <= full.size(); len += (len < 160 ? 1 : 113)) {
    spit(path, std::span(full).first(len));
    auto r = recover_partial(path);
    ASSERT_TRUE(r && r->has_value()) << len;
    const auto now = slurp(path);
    const auto read = read_piece(now);
    ASSERT_EQ(read.error, "") << len;
    EXPECT_EQ((*r)->bytes, now.size());
    auto again = recover_partial(path);
    ASSERT_TRUE(again && again->has_value());
    ASSERT_EQ(**again, **r) << len;
  }
}

TEST(LostFirstPage, OnlyZerosWhereThePageHeaderWasCount) {
  TempDir dir;
  const auto full = finished_piece(dir, 3.0);
  ASSERT_GT(full.size(), 4096u);
  auto zeroed_block = full;
  std::fill_n(zeroed_block.begin(), 4096, 0);
  auto first_byte_only = full;
  first_byte_only[0] = 0;
  const std::vector<std::pair<std::vector<unsigned char>, bool>> cases = {
      {zeroed_block, true},
      {std::vector<unsigned char>(10, 0), true},
      {first_byte_only, false},
      {full, false},
      {{}, false},
  };
  for (const auto& [bytes, lost] : cases) {
    SCOPED_TRACE(bytes.size());
    const auto path = dir / "0006.opus";
    spit(path, bytes);
    auto r = lost_first_page(path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, lost);
    EXPECT_EQ(slurp(path), bytes);
  }
}

TEST(WriteSilentPiece, FillsAMissingNumberButNeverOverwrites) {
  TempDir dir;
  const auto path = dir / "meeting/call/0004.opus";
  auto r = write_silent_piece(path);
  ASSERT_TRUE(r) << r.error().message();
  const auto bytes = slurp(path);
  EXPECT_EQ(r->bytes, bytes.size());
  EXPECT_EQ(r->sha256, digest(bytes));
  EXPECT_EQ(r->duration_ms, 20u);
  EXPECT_EQ(serial_of(bytes), opus_ogg::kPlainSerial);
  EXPECT_EQ(read_piece(bytes).error, "");

  const std::vector<unsigned char> other = {'k', 'e', 'e', 'p'};
  spit(path, other);
  auto again = write_silent_piece(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), WriterError::Kind::Io);
  EXPECT_EQ(slurp(path), other);
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces::recover
