#include "pieces/opus_ogg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/crypto.hpp"
#include "pieces/piece_reader.hpp"
#include <fstream>

namespace movrel_desktop_lib::pieces::opus_ogg {
namespace {

using piece_test::read_piece;
using piece_test::slurp;
using piece_test::TempDir;

std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PieceHeaders, AreByteExact) {
  std::vector<unsigned char> head = bytes_of("OpusHead");
  head.insert(head.end(), {1, 1, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(opus_head(312), head);

  std::vector<unsigned char> tags = bytes_of("OpusTags");
  tags.insert(tags.end(), {6, 0, 0, 0});
  const auto vendor = bytes_of("Movrel");
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  tags.insert(tags.end(), {1, 0, 0, 0, 28, 0, 0, 0});
  const auto comment = bytes_of("ENCODER=movrel-desktop/0.1.0");
  tags.insert(tags.end(), comment.begin(), comment.end());
  EXPECT_EQ(opus_tags(), tags);
  EXPECT_EQ(tags.size(), 54u);
}

TEST(WriterErrorText, ReadsAsSpecified) {
  struct Case {
    WriterError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {WriterError::io(std::make_error_code(std::errc::no_space_on_device)), "piece file: No space left on device"},
      {opus_err("opus_encode_float", OPUS_BAD_ARG), "opus: opus_encode_float: invalid argument"},
      {WriterError::resampler("boom"), "resampler: boom"},
      {WriterError::unsupported_rate(2000), "unsupported sample rate 2000"},
      {WriterError::no_track(), "no track to write"},
      {WriterError::failed("piece file: x", {ClosedPiece{}, ClosedPiece{}}),
       "the writer failed (piece file: x); 2 piece(s) were closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.repeat().message(), c.text);
    EXPECT_EQ(c.error.repeat().kind(), c.error.kind());
  }
  EXPECT_EQ(WriterError::io(std::make_error_code(std::errc::no_space_on_device)).repeat().code(),
            std::make_error_code(std::errc::no_space_on_device));
}

// Writes `samples` into a fresh piece and finishes it.
struct Written {
  FinishedPiece done;
  std::vector<unsigned char> bytes;
  piece_test::ReadPiece read;
};
Written write_piece(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t serial = 77) {
  auto piece = PieceFile::create(path, serial, 28000);
  EXPECT_TRUE(piece.has_value());
  EXPECT_TRUE(piece->write(samples).has_value());
  auto done = std::move(*piece).finish();
  EXPECT_TRUE(done.has_value()) << done.error().message();
  auto bytes = slurp(path);
  return {*done, bytes, read_piece(bytes)};
}

TEST(PieceFile, PageLayoutGranulesAndDigest) {
  TempDir dir;
  const auto audio = piece_test::voice(48000 * 3 + 500);  // 3 s and a bit: 4 audio pages
  const auto w = write_piece(dir / "sub/0001.opus", audio, 0xABCD);
  ASSERT_EQ(w.read.error, "");
  const std::uint32_t preskip = w.read.preskip;
  EXPECT_GT(preskip, 0u);

  // Header pages: one packet each, granule 0, the first one opening the stream.
  ASSERT_GE(w.read.pages.size(), 6u);
  EXPECT_TRUE(w.read.pages[0].bos);
  EXPECT_EQ(w.read.pages[0].granule, 0);
  EXPECT_EQ(w.read.pages[0].packets_ending, 1);
  EXPECT_FALSE(w.read.pages[1].bos);
  EXPECT_EQ(w.read.pages[1].granule, 0);
  EXPECT_EQ(w.read.pages[1].packets_ending, 1);
  EXPECT_EQ(w.read.packets[0], opus_head(static_cast<std::uint16_t>(preskip)));
  EXPECT_EQ(w.read.packets[1], opus_tags());

  // Audio pages hold 50 packets (one second) and count 960 samples per packet.
  const std::size_t audio_pages = w.read.pages.size() - 2;
  for (std::size_t i = 0; i + 1 < audio_pages; ++i) {
    const auto& p = w.read.pages[2 + i];
    EXPECT_EQ(p.packets_ending, 50);
    EXPECT_EQ(p.granule, static_cast<std::int64_t>(960 * 50 * (i + 1)));
    EXPECT_FALSE(p.eos);
  }
  const auto& last = w.read.pages.back();
  EXPECT_TRUE(last.eos);
  EXPECT_EQ(last.granule, static_cast<std::int64_t>(audio.size() + preskip));
  for (const auto& p : w.read.pages) EXPECT_EQ(p.serial, 0xABCDu);

  // Every packet is one 20 ms frame, and the count covers samples + pre-skip.
  const std::size_t audio_packets = w.read.packets.size() - 2;
  EXPECT_EQ(audio_packets, (audio.size() + preskip + 959) / 960);
  for (std::size_t i = 2; i < w.read.packets.size(); ++i) {
    EXPECT_EQ(opus_packet_get_nb_samples(w.read.packets[i].data(), static_cast<opus_int32>(w.read.packets[i].size()),
                                         48000),
              960);
    EXPECT_LE(w.read.packets[i].size(), kMaxPacketBytes);
  }
  EXPECT_EQ(w.read.pcm.size(), audio.size());

  EXPECT_EQ(w.done.samples, audio.size());
  EXPECT_EQ(w.done.bytes, w.bytes.size());
  EXPECT_EQ(w.done.sha256, base::crypto::base64(base::crypto::sha256(w.bytes)));
  EXPECT_EQ(w.done.sha256.size(), 44u);
}

TEST(PieceFile, ShortPiecesStillCoverThePreskip) {
  TempDir dir;
  struct Case {
    std::size_t samples;
    std::size_t packets;  // with the library's 312-sample pre-skip
  };
  for (const Case c : {Case{0, 1}, Case{960, 2}, Case{648, 1}, Case{649, 2}}) {
    SCOPED_TRACE(c.samples);
    const std::vector<float> audio(c.samples, 0.25f);
    const auto w = write_piece(dir / ("p" + std::to_string(c.samples) + ".opus"), audio);
    ASSERT_EQ(w.read.error, "");
    ASSERT_EQ(w.read.preskip, 312u);
    EXPECT_EQ(w.read.packets.size() - 2, c.packets);
    EXPECT_EQ(w.read.pages.back().granule, static_cast<std::int64_t>(c.samples + 312));
    EXPECT_EQ(w.done.samples, c.samples);
  }
}

TEST(PieceFile, SilenceReusesTheThirdPacketUntilSoundReturns) {
  TempDir dir;
  auto piece = PieceFile::create(dir / "s.opus", 5, 28000);
  ASSERT_TRUE(piece);
  const std::vector<float> zeros(960, 0.0f);
  std::vector<float> neg_zeros(960, -0.0f);
  ASSERT_TRUE(piece->write(zeros));
  ASSERT_TRUE(piece->write(neg_zeros));  // -0.0 is silence too
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(piece->write(zeros));
  EXPECT_EQ(piece->encoder_runs(), 3u);

  std::vector<float> nan_frame(960, 0.0f);
  nan_frame[500] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(piece->write(nan_frame));  // not silence: encoded, and the run starts over
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(piece->write(zeros));
  EXPECT_EQ(piece->encoder_runs(), 3u + 1u + 3u);
  auto done = std::move(*piece).finish();
  ASSERT_TRUE(done);

  const auto r = read_piece(dir / "s.opus");
  ASSERT_EQ(r.error, "");
  const auto& p = r.packets;  // p[2] is the first audio packet
  EXPECT_EQ(p[2 + 3], p[2 + 2]);
  EXPECT_EQ(p[2 + 4], p[2 + 2]);
  EXPECT_EQ(p[2 + 9], p[2 + 8]);
  for (float x : r.pcm) EXPECT_TRUE(std::isfinite(x));
}

TEST(PieceFile, PagesReachTheFileOnePacketLateAndSyncEveryFifth) {
  TempDir dir;
  auto piece = PieceFile::create(dir / "p.opus", 5, 28000);
  ASSERT_TRUE(piece);
  const std::uint64_t headers = piece->bytes_written();
  EXPECT_EQ(std::filesystem::file_size(dir / "p.opus"), headers);  // header pages are flushed at once
  const auto audio = piece_test::voice(960 * 251);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(piece->write(std::span(audio).subspan(960 * i, 960)));
  EXPECT_EQ(piece->packets(), 49u);
  EXPECT_EQ(std::filesystem::file_size(dir / "p.opus"), headers);
  ASSERT_TRUE(piece->write(std::span(audio).subspan(960 * 50, 960)));
  EXPECT_EQ(piece->packets(), 50u);
  EXPECT_GT(std::filesystem::file_size(dir / "p.opus"), headers);
  EXPECT_EQ(std::filesystem::file_size(dir / "p.opus"), piece->bytes_written());
  EXPECT_EQ(piece->page_bytes(), 0u);

  for (int i = 51; i < 250; ++i) ASSERT_TRUE(piece->write(std::span(audio).subspan(960 * i, 960)));
  EXPECT_EQ(piece->syncs(), 0u);
  ASSERT_TRUE(piece->write(std::span(audio).subspan(960 * 250, 960)));  // the 250th packet ends page 5
  EXPECT_EQ(piece->syncs(), 1u);
  auto done = std::move(*piece).finish();
  ASSERT_TRUE(done);
}

// Silence for a stretch with no audio is the very file that zeros written as audio make, synced
// only for the pages of audio around it (and at the close).
TEST(PieceFile, SilenceWithoutAudioIsTheSameFileSyncedOnlyForItsAudio) {
  struct Case {
    const char* name;
    std::size_t before;
    std::uint64_t silence;
    std::size_t after;
    std::uint64_t syncs_as_audio;
    std::uint64_t syncs;
  };
  const std::vector<Case> cases = {
      {"alone", 0, 960 * 1000, 0, 5, 1},
      {"ending a frame of sound", 500, 960 * 1000, 0, 5, 1},
      {"between sound, mid-frame", 48000 * 5, 960 * 1000 + 480, 48000 * 5 + 480, 7, 3},
      {"shorter than a frame", 300, 200, 48000, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto sound = piece_test::voice(c.before + c.after);
    auto as_audio = PieceFile::create(dir / "a.opus", 9, 28000);
    auto silent = PieceFile::create(dir / "s.opus", 9, 28000);
    ASSERT_TRUE(as_audio && silent);
    const std::vector<float> zeros(c.silence, 0.0f);
    ASSERT_TRUE(as_audio->write(std::span(sound).first(c.before)));
    ASSERT_TRUE(as_audio->write(zeros));
    ASSERT_TRUE(as_audio->write(std::span(sound).subspan(c.before)));
    ASSERT_TRUE(silent->write(std::span(sound).first(c.before)));
    ASSERT_TRUE(silent->write_silence(c.silence));
    ASSERT_TRUE(silent->write(std::span(sound).subspan(c.before)));
    auto a = std::move(*as_audio).finish();
    auto b = std::move(*silent).finish();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(slurp(dir / "s.opus"), slurp(dir / "a.opus"));
    EXPECT_EQ(b->sha256, a->sha256);
    EXPECT_EQ(b->samples, c.before + c.silence + c.after);
    EXPECT_EQ(a->syncs, c.syncs_as_audio);
    EXPECT_EQ(b->syncs, c.syncs);
  }
}

TEST(PieceFile, NeverReusesAnExistingFile) {
  TempDir dir;
  const auto path = dir / "0000.opus";
  { std::ofstream(path) << "keep me"; }
  auto piece = PieceFile::create(path, 1, 28000);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().kind(), WriterError::Kind::Io);
  EXPECT_EQ(piece.error().code(), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(piece_test::slurp(path), bytes_of("keep me"));
}

TEST(PieceFile, RefusedEncoderSettingIsAnOpusError) {
  TempDir dir;
  auto piece = PieceFile::create(dir / "x.opus", 1, 0);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().message(), "opus: opus_encoder_ctl: invalid argument");
}

TEST(SilentPiece, IsThreePagesOfTwentyMilliseconds) {
  auto bytes = silent_piece(kPlainSerial);
  ASSERT_TRUE(bytes);
  const auto r = read_piece(*bytes);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.pages[2].granule, static_cast<std::int64_t>(r.preskip + 960));
  EXPECT_EQ(r.pcm.size(), 960u);
  for (float x : r.pcm) EXPECT_NEAR(x, 0.0f, 1e-3f);
  for (const auto& p : r.pages) EXPECT_EQ(p.serial, kPlainSerial);
  EXPECT_EQ(r.packets[1], opus_tags());
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces::opus_ogg
