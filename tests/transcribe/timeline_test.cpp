#include "transcribe/timeline/timeline.hpp"

#include <complex>
#include <cstring>
#include <algorithm>
#include <limits>

#include <opus/opus.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace movrel_desktop_lib::transcribe::timeline {
namespace {

using testing::all_zero;
using testing::concat;
using testing::level_db;
using testing::TempDir;
using testing::tone;
using testing::write_piece;

// Gain of the taps at `hz` (48 kHz), in dB, through a double-precision DFT of the impulse response.
double response_db(double hz) {
  std::complex<double> acc = 0;
  const auto& t = taps();
  for (std::size_t k = 0; k < t.size(); ++k) {
    acc += static_cast<double>(t[k]) * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(k) / 48'000.0);
  }
  return 20 * std::log10(std::abs(acc));
}

TEST(Taps, PassBandCutOffAndStopBand) {
  EXPECT_NEAR(response_db(1'000), 0.0, 0.01);
  EXPECT_NEAR(response_db(7'200), -6.02, 0.1);
  for (double hz = 9'000; hz <= 24'000; hz += 25) EXPECT_LT(response_db(hz), -75.0) << hz;
  double sum = 0;
  for (const float t : taps()) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(Decimate, LengthsAndLevels) {
  EXPECT_TRUE(decimate({}).empty());
  EXPECT_EQ(decimate(std::vector<float>(3, 0.0f)).size(), 1u);
  EXPECT_EQ(decimate(std::vector<float>(4, 0.0f)).size(), 2u);
  // A constant far from the ends passes unchanged; full scale clamps instead of wrapping.
  EXPECT_EQ(decimate(std::vector<float>(300, 0.25f))[50], 8192);
  EXPECT_EQ(decimate(std::vector<float>(300, 1.5f))[50], 32767);
  EXPECT_EQ(decimate(std::vector<float>(300, -1.5f))[50], -32768);
  // A 1 kHz tone keeps its level; a 12 kHz one is gone.
  const auto kept = decimate(tone(1'000, 1'000));
  const auto gone = decimate(tone(12'000, 1'000));
  EXPECT_NEAR(level_db(kept, 1'000, 15'000), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
  EXPECT_LT(level_db(gone, 1'000, 15'000), -80.0);
}

class BuildTrack : public ::testing::Test {
 protected:
  TempDir dir;
  PieceRef piece(std::uint32_t n, std::uint64_t start, const std::vector<float>& samples) {
    const auto path = dir / ("p" + std::to_string(n) + "-" + std::to_string(start) + ".opus");
    write_piece(path, samples);
    return PieceRef{n, path, start, samples.size() / 48, "x"};
  }
};

TEST_F(BuildTrack, OverlapsHolesGapsAndMutesLandWhereTheTimelineSays) {
  // 0–3000 ms of 1 kHz, overlapped from 2000 ms by a 500 Hz piece; a hole until 6000 ms; a last
  // piece 6000–7000 ms. A gap runs past every piece, so the track is 8000 ms long.
  std::vector<PieceRef> mic{piece(2, 6'000, tone(1'000, 1'000)), piece(1, 2'000, tone(500, 2'000)),
                            piece(0, 0, tone(1'000, 3'000))};
  const std::vector<Span> gaps{{7'500, 8'000}};
  const std::uint64_t len = length_ms(mic, {}, gaps);
  ASSERT_EQ(len, 8'000u);
  const std::vector<Span> silences{{6'200, 6'400}, {6'800, 6'700}, {7'900, 99'000}};
  const auto t = build_track(mic, len, silences);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  ASSERT_EQ(t->size(), 8'000u * 16);
  const double tone_db = 20 * std::log10(0.5 / std::sqrt(2.0));
  EXPECT_NEAR(level_db(*t, 200 * 16, 1'900 * 16), tone_db, 0.5);
  EXPECT_GT(testing::tone_share(*t, 200 * 16, 1'900 * 16, 1'000), 0.9);
  // The later piece wins from its own start: from 2000 ms on it is the 500 Hz tone alone.
  EXPECT_NEAR(level_db(*t, 2'100 * 16, 3'900 * 16), tone_db, 0.5);
  EXPECT_GT(testing::tone_share(*t, 2'100 * 16, 3'900 * 16, 500), 0.9);
  EXPECT_TRUE(all_zero(*t, 4'000 * 16, 6'000 * 16));  // the hole
  EXPECT_TRUE(all_zero(*t, 6'200 * 16, 6'400 * 16));  // the mute
  EXPECT_FALSE(all_zero(*t, 6'400 * 16, 6'450 * 16));
  EXPECT_FALSE(all_zero(*t, 6'700 * 16, 6'800 * 16));  // an empty span changes nothing
  EXPECT_TRUE(all_zero(*t, 7'000 * 16, 8'000 * 16));   // past the last piece: the gap's silence
}

TEST_F(BuildTrack, SameStartTheLargerNumberFillsTheSpan) {
  const std::vector<PieceRef> mic{piece(5, 0, tone(1'000, 1'000, 0.5f)), piece(4, 0, tone(1'000, 1'000, 0.05f))};
  const auto t = build_track(mic, 1'000, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(level_db(*t, 1'600, 14'000), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
}

TEST_F(BuildTrack, HeaderOnlyPieceIsSilenceAndLengthZeroStillDecodes) {
  const auto path = dir / "empty.opus";
  testing::write_ogg(path, {pieces::opus_ogg::opus_head(312), pieces::opus_ogg::opus_tags()});
  const std::vector<PieceRef> mic{{0, path, 0, 1'000, "x"}};
  const auto t = build_track(mic, 1'000, {});
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(all_zero(*t, 0, t->size()));
  EXPECT_TRUE(decode_ogg_opus(path, std::nullopt)->empty());
  // Length 0: an empty buffer, but a broken piece still fails the track.
  const std::vector<PieceRef> missing{{0, dir / "nope.opus", 0, 10, "x"}};
  EXPECT_TRUE(build_track(mic, 0, {})->empty());
  EXPECT_EQ(build_track(missing, 0, {}).error().kind(), TimelineError::Kind::File);
}

// A corrupt job file can carry any length; the buffer must be refused before it is allocated.
TEST_F(BuildTrack, AbsurdLengthIsAnErrorNotAnAllocation) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<PieceRef> corrupt{{0, dir / "x.opus", max - 5, 10, "x"}};
  EXPECT_EQ(length_ms(corrupt, {}, {}), max);
  for (const std::uint64_t len : {max, max / 16 + 1, std::uint64_t{1} << 50}) {
    const auto t = build_track({}, len, {});
    ASSERT_FALSE(t.has_value()) << len;
    EXPECT_EQ(t.error().message(), "track length: " + std::to_string(len) + " ms does not fit in memory");
  }
}

TEST_F(BuildTrack, DecodeErrorsNameTheirCause) {
  const auto empty = dir / "empty";
  std::ofstream(empty).close();
  const auto not_opus = dir / "vorbis.ogg";
  testing::write_ogg(not_opus, {{'\x01', 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  const auto damaged = dir / "damaged.opus";
  write_piece(damaged, tone(1'000, 500));
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-10, std::ios::end);
    f.put('\x55');
  }
  const struct {
    std::filesystem::path path;
    std::string text;
  } cases[] = {
      {dir / "missing.opus", "piece file: No such file or directory"},
      {empty, "piece audio: empty stream"},
      {not_opus, "piece audio: no OpusHead"},
  };
  for (const auto& c : cases) {
    const auto d = decode_ogg_opus(c.path, std::nullopt);
    ASSERT_FALSE(d.has_value()) << c.path;
    EXPECT_EQ(d.error().message(), c.text);
  }
  const auto d = decode_ogg_opus(damaged, std::nullopt);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().message().starts_with("piece audio: bad Ogg page at byte ")) << d.error().message();
  EXPECT_EQ(read_sample(dir / "missing.opus").error(), "piece file: No such file or directory");
}

TEST_F(BuildTrack, LimitStopsEarlyAndTrimsToTheLimit) {
  const auto p = piece(0, 0, tone(1'000, 2'000));
  EXPECT_EQ(decode_ogg_opus(p.path, std::nullopt)->size(), 2'000u * 48);
  EXPECT_EQ(decode_ogg_opus(p.path, 500)->size(), 500u * 48);
  EXPECT_EQ(decode_ogg_opus(p.path, 5'000)->size(), 2'000u * 48);
}

// ffmpeg shares no code with us: a tone burst must come out at the same level and time.
TEST_F(BuildTrack, AgreesWithFfmpegOnLevelAndTiming) {
  ASSERT_EQ(testing::run("command -v ffmpeg"), 0) << "ffmpeg is missing: run scripts/setup";
  const auto p = piece(0, 0, concat({tone(0, 500), tone(1'000, 1'000, 0.3f), tone(0, 500)}));
  const auto raw = dir / "ff.s16";
  ASSERT_EQ(testing::run("ffmpeg -nostdin -v error -y -i '" + p.path.string() + "' -ar 16000 -ac 1 -f s16le '" +
                         raw.string() + "'"),
            0);
  const auto bytes = testing::slurp_bytes(raw);
  std::vector<std::int16_t> ff(bytes.size() / 2);
  std::memcpy(ff.data(), bytes.data(), ff.size() * 2);
  const auto ours = build_track(std::vector<PieceRef>{p}, 2'000, {});
  ASSERT_TRUE(ours.has_value());
  ASSERT_GE(ff.size(), 1'900u * 16);
  const auto onset = [](const std::vector<std::int16_t>& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (std::abs(s[i]) > 4'000) return static_cast<long>(i);
    }
    return -1L;
  };
  EXPECT_LE(std::abs(onset(*ours) - onset(ff)), 16) << onset(*ours) << " vs " << onset(ff);
  EXPECT_NEAR(level_db(*ours, 600 * 16, 1'400 * 16), level_db(ff, 600 * 16, 1'400 * 16), 0.2);
  EXPECT_LT(level_db(*ours, 1'600 * 16, 1'900 * 16), -50.0);
}

// The track as it was built before pieces were decimated while decoding: each piece decoded whole,
// decimated whole, and copied onto the timeline. The streaming build must give these very samples.
std::vector<std::int16_t> whole_piece_track(std::span<const PieceRef> pieces, std::uint64_t length_ms) {
  std::vector<const PieceRef*> order;
  for (const auto& p : pieces) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const PieceRef* a, const PieceRef* b) {
    return a->start_offset_ms != b->start_offset_ms ? a->start_offset_ms < b->start_offset_ms : a->n < b->n;
  });
  std::vector<std::int16_t> buf(length_ms * 16, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PieceRef& p = *order[i];
    std::uint64_t end = p.start_offset_ms + p.duration_ms;
    if (i + 1 < order.size() && order[i + 1]->start_offset_ms < end) end = order[i + 1]->start_offset_ms;
    const std::uint64_t capped = std::min(end, length_ms);
    const std::uint64_t limit = capped < p.start_offset_ms ? 100 : capped - p.start_offset_ms + 100;
    const auto samples = decimate(decode_ogg_opus(p.path, limit).value());
    const std::uint64_t from = p.start_offset_ms * 16;
    const std::uint64_t to = std::min({end * 16, static_cast<std::uint64_t>(buf.size()), from + samples.size()});
    if (from < to) std::copy_n(samples.begin(), to - from, buf.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return buf;
}

// Opus packets of `samples` (interleaved when stereo), 20 ms each, from libopus itself.
std::vector<std::vector<unsigned char>> encode(const std::vector<float>& samples, int channels) {
  int rc = 0;
  OpusEncoder* enc = opus_encoder_create(48'000, channels, OPUS_APPLICATION_AUDIO, &rc);
  std::vector<std::vector<unsigned char>> packets;
  const std::size_t frame = 960 * static_cast<std::size_t>(channels);
  std::vector<float> pcm(frame);
  for (std::size_t at = 0; at < samples.size(); at += frame) {
    std::fill(pcm.begin(), pcm.end(), 0.0f);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), std::min(frame, samples.size() - at), pcm.begin());
    std::vector<unsigned char> packet(1'500);
    const int n = opus_encode_float(enc, pcm.data(), 960, packet.data(), static_cast<opus_int32>(packet.size()));
    packet.resize(static_cast<std::size_t>(std::max(n, 0)));
    packets.push_back(std::move(packet));
  }
  opus_encoder_destroy(enc);
  return packets;
}

// A stream of `ms` of a sweep whose last page claims `granule_ms` (after the pre-skip of 312).
void write_stream(const std::filesystem::path& path, std::uint64_t ms, double granule_ms, int channels = 1) {
  std::vector<float> pcm(ms * 48 * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / 48'000.0;
    pcm[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (200 + 2'000 * t) * t + static_cast<double>(i % 2)));
  }
  auto head = pieces::opus_ogg::opus_head(312);
  head[9] = static_cast<unsigned char>(channels);
  std::vector<std::vector<unsigned char>> packets{head, pieces::opus_ogg::opus_tags()};
  for (auto& p : encode(pcm, channels)) packets.push_back(std::move(p));
  testing::write_ogg(path, packets, 312 + static_cast<std::int64_t>(granule_ms * 48));
}

TEST_F(BuildTrack, StreamingGivesTheWholePieceSamplesExactly) {
  // Real pieces of several decoding blocks each, the first cut short by the second's start;
  // hand-made streams whose last granule trims a little (inside the held-back tail) or far more
  // than a packet (the output already written must not stand), a stereo one, a 20 ms one, and
  // one that starts past the track's end.
  std::vector<float> noise(4'300 * 48);
  std::uint32_t seed = 99;
  for (auto& x : noise) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    x = static_cast<float>(static_cast<std::int32_t>(seed)) / 4294967296.0f;
  }
  const auto trim_little = dir / "trim-little.opus";
  const auto trim_far = dir / "trim-far.opus";
  const auto stereo = dir / "stereo.opus";
  const auto tiny = dir / "tiny.opus";
  write_stream(trim_little, 2'000, 1'990.7);
  write_stream(trim_far, 3'000, 1'200.3);
  write_stream(stereo, 1'500, 1'500, 2);
  write_stream(tiny, 20, 13.1);
  const struct {
    std::string name;
    std::vector<PieceRef> pieces;
    std::uint64_t length_ms;
  } cases[] = {
      {"overlapping real pieces",
       {piece(0, 0, noise), piece(1, 3'000, concat({tone(700, 1'700), tone(0, 3)})), piece(2, 4'650, tone(300, 1'000))},
       5'400},
      {"granule trims inside the held tail", {{0, trim_little, 250, 2'000, "x"}}, 2'600},
      {"granule trims past written outputs", {{0, trim_far, 0, 3'000, "x"}}, 3'100},
      {"stereo, first channel", {{0, stereo, 10, 1'500, "x"}}, 1'600},
      {"short pieces and one past the end",
       {{0, tiny, 0, 20, "x"}, {1, tiny, 30, 20, "x"}, {2, trim_little, 1'000, 2'000, "x"}},
       900},
  };
  for (const auto& c : cases) {
    const auto got = build_track(c.pieces, c.length_ms, {});
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    const auto want = whole_piece_track(c.pieces, c.length_ms);
    ASSERT_EQ(got->size(), want.size()) << c.name;
    std::size_t first_diff = 0;
    while (first_diff < want.size() && (*got)[first_diff] == want[first_diff]) ++first_diff;
    EXPECT_EQ(first_diff, want.size()) << c.name << ": first different sample";
    EXPECT_FALSE(all_zero(want, 0, want.size())) << c.name;
  }
}

TEST(Records, JsonFormsAndStrictReading) {
  const PieceRef p{7, "/j/mic-0007.opus", 1'000, 2'000, "abc"};
  EXPECT_EQ(base::json::dump(p.to_json()),
            R"({"n":7,"path":"/j/mic-0007.opus","startOffsetMs":1000,"durationMs":2000,"sha256":"abc"})");
  const auto read = [](std::string_view text, auto reader) { return base::json::read(text, reader); };
  EXPECT_EQ(*read(R"({"sha256":"abc","durationMs":2000,"startOffsetMs":1000,"path":"/j/mic-0007.opus","n":7,"x":1})",
                  PieceRef::from_json),
            p);
  EXPECT_EQ(*read(R"([7,"/j/mic-0007.opus",1000,2000,"abc"])", PieceRef::from_json), p);
  EXPECT_EQ(*read(R"([3,4])", Span::from_json), (Span{3, 4}));
  EXPECT_EQ(base::json::dump(Span{3, 4}.to_json()), R"({"fromMs":3,"toMs":4})");
  EXPECT_FALSE(read(R"({"fromMs":3})", Span::from_json).has_value());
  EXPECT_FALSE(read(R"({"fromMs":3,"toMs":4,"toMs":5})", Span::from_json).has_value());
  EXPECT_FALSE(read(R"([3,4,5])", Span::from_json).has_value());
  EXPECT_FALSE(read(R"({"fromMs":-3,"toMs":4})", Span::from_json).has_value());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::timeline

namespace movrel_desktop_lib::transcribe::timeline {
namespace {

// The definition, one output at a time: the fast path must give exactly these samples.
std::vector<std::int16_t> plain_decimate(const std::vector<float>& in) {
  const auto& t = taps();
  std::vector<std::int16_t> out((in.size() + 2) / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const long c = static_cast<long>(3 * i);
    float sum = 0;
    for (long j = std::max(c - 48, 0L); j <= std::min(c + 48, static_cast<long>(in.size()) - 1); ++j) {
      sum += t[static_cast<std::size_t>(j - c + 48)] * in[static_cast<std::size_t>(j)];
    }
    const float r = std::round(sum * 32768.0f);
    out[i] = static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
  }
  return out;
}

TEST(Decimate, EveryLengthMatchesTheDefinitionExactly) {
  std::uint32_t seed = 12345;
  std::vector<float> noise(200'003);
  for (auto& x : noise) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    x = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
  }
  for (const std::size_t n : {0, 1, 2, 48, 96, 97, 98, 99, 100, 145, 1'000, 1'537, 5'003, 200'003}) {
    const std::vector<float> in(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(n));
    const auto want = plain_decimate(in);
    EXPECT_EQ(decimate(in), want) << n;
    EXPECT_EQ(decimate_lanes(in, 4), want) << n;
    if (__builtin_cpu_supports("avx2")) {
      EXPECT_EQ(decimate_lanes(in, 8), want) << n;
    }
    if (__builtin_cpu_supports("avx512f")) {
      EXPECT_EQ(decimate_lanes(in, 16), want) << n;
    }
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::timeline
