#include "pieces/writer.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <fstream>
#include <map>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "pieces/piece_reader.hpp"
#include "pieces/recover.hpp"

namespace movrel_desktop_lib::pieces::writer {
namespace {

using piece_test::read_piece;
using piece_test::slurp;
using piece_test::TempDir;

constexpr std::uint64_t kStart = 1'000'000;  // the meeting's start on the chunks' clock

std::string digest_of(const std::filesystem::path& p) {
  return base::crypto::base64(base::crypto::sha256(slurp(p)));
}

// Pushes `seconds` of a signal on one track in 100 ms chunks from `from_ms` (meeting time).
std::vector<ClosedPiece> feed(MeetingWriter& w, Track t, std::uint64_t from_ms, double seconds,
                              std::uint32_t rate = 48000, float level = 1.0f) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  auto signal = piece_test::voice(n, rate, static_cast<std::uint64_t>(t) + 7);
  for (auto& x : signal) x *= level;
  std::vector<ClosedPiece> closed;
  const std::size_t step = rate / 10;
  for (std::size_t at = 0; at < n; at += step) {
    PcmChunk c;
    c.samples.assign(signal.begin() + static_cast<std::ptrdiff_t>(at),
                     signal.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + step)));
    c.start_ms = kStart + from_ms + at * 1000 / rate;
    c.rate_hz = rate;
    c.track = t;
    auto r = w.push(c);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) break;
    closed.insert(closed.end(), r->begin(), r->end());
  }
  return closed;
}

MeetingWriter make(const TempDir& dir, Limits limits = {2000, 8'388'608, 28000}, std::uint32_t min_n = 0,
                   std::vector<Track> tracks = {Track::Mic, Track::Call}) {
  auto w = MeetingWriter::new_continuing(dir.path(), tracks, kStart, limits, min_n);
  EXPECT_TRUE(w) << w.error().message();
  return std::move(*w);
}

void append(std::vector<ClosedPiece>& to, const std::vector<ClosedPiece>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Every closed piece is on disk as recorded, decodes to its duration, and both tracks cover the
// same spans under the same numbers.
void expect_sound(const std::vector<ClosedPiece>& pieces) {
  std::map<std::uint32_t, std::vector<const ClosedPiece*>> by_n;
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.path.string());
    EXPECT_EQ(p.path.filename().string(), piece_file_name(p.n));
    EXPECT_EQ(p.path.parent_path().filename().string(), track_str(p.track));
    EXPECT_EQ(std::filesystem::file_size(p.path), p.bytes);
    EXPECT_EQ(digest_of(p.path), p.sha256);
    const auto r = read_piece(p.path);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.pcm.size() / 48, p.duration_ms);
    const std::uint32_t serial = (p.n * 2 + static_cast<std::uint32_t>(p.track)) ^ 0x4D4F5652u;
    EXPECT_EQ(r.pages.front().serial, serial);
    by_n[p.n].push_back(&p);
  }
  for (const auto& [n, list] : by_n) {
    for (const auto* p : list) {
      EXPECT_EQ(p->start_offset_ms, list.front()->start_offset_ms) << n;
      EXPECT_EQ(p->duration_ms, list.front()->duration_ms) << n;
    }
  }
}

TEST(NextFreeN, ReadsOnlyPlainNumberedPieces) {
  struct Case {
    std::vector<std::string> names;
    std::uint32_t next;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"0000.opus", "0003.opus", "0001.opus"}, 4},
      {{"+7.opus"}, 8},
      {{"-1.opus", ".opus", "a.opus", "4294967296.opus", "0002.ogg", "12.opus.tmp"}, 0},
      {{"4294967295.opus"}, 4294967295u},
      {{"12345.opus", "0009.opus"}, 12346},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.names) std::ofstream(dir / name) << "x";
    EXPECT_EQ(next_free_n(dir.path()), c.next) << ::testing::PrintToString(c.names);
  }
  EXPECT_EQ(next_free_n("/nonexistent/folder"), 0u);
}

TEST(MeetingWriter, ContinuesNumberingOnBothTracksAlike) {
  TempDir dir;
  std::filesystem::create_directories(dir / "mic");
  std::filesystem::create_directories(dir / "call");
  for (const char* n : {"0000.opus", "0001.opus", "0002.opus", "0003.opus"}) std::ofstream(dir / "mic" / n) << "x";
  for (const char* n : {"0000.opus", "0001.opus"}) std::ofstream(dir / "call" / n) << "x";
  {
    auto w = make(dir);
    for (const auto& t : w.tracks()) EXPECT_EQ(t.next_n, 4u);
  }
  {
    auto w = make(dir, {}, 9);
    for (const auto& t : w.tracks()) EXPECT_EQ(t.next_n, 9u);
  }
  auto none = MeetingWriter::new_continuing(dir.path(), {}, 0, {}, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no track to write");

  std::ofstream(dir / "file") << "x";
  auto bad = MeetingWriter::new_continuing(dir / "file", {Track::Mic}, 0, {}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), WriterError::Kind::Io);
}

TEST(MeetingWriter, CutsBothTracksOnTheGridAndHoldsTheLastSecondAndAHalf) {
  TempDir dir;
  auto w = make(dir);
  std::vector<ClosedPiece> closed;
  // The call runs at 44.1 kHz and starts a little late; the microphone jitters by a few ms.
  append(closed, feed(w, Track::Call, 30, 4.5, 44100));
  append(closed, feed(w, Track::Mic, 3, 5.0));
  // Nothing of the last 1.5 s is in a piece yet.
  EXPECT_EQ(w.tracks()[0].written, 5000u * 48 - 72000);  // jitter within 40 ms: placed at 0
  ASSERT_EQ(closed.size(), 2u);  // piece 0 on both tracks: [0, 2000) ms
  for (const auto& p : closed) {
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(p.start_offset_ms, 0u);
    EXPECT_EQ(p.duration_ms, 2000u);
  }
  auto last = std::move(w).finish(5200);
  ASSERT_TRUE(last) << last.error().message();
  append(closed, *last);
  ASSERT_EQ(closed.size(), 6u);
  for (const auto& p : closed) {
    EXPECT_EQ(p.start_offset_ms, p.n * 2000u);
    EXPECT_EQ(p.duration_ms, p.n < 2 ? 2000u : 1200u);  // both tracks padded to the end
  }
  expect_sound(closed);
}

TEST(MeetingWriter, SizeLimitCutsEveryTrackAtTheSameMillisecond) {
  TempDir dir;
  // Threshold 16,384 bytes: the speech track reaches it after about four seconds.
  auto w = make(dir, {600'000, 0, 28000});
  std::vector<ClosedPiece> closed;
  for (int second = 0; second < 12; ++second) {
    append(closed, feed(w, Track::Mic, second * 1000u, 1.0));
    append(closed, feed(w, Track::Call, second * 1000u + 7, 1.0, 48000, 0.0f));
  }
  auto last = std::move(w).finish(12'000);
  ASSERT_TRUE(last);
  append(closed, *last);
  ASSERT_GE(closed.size(), 4u);
  std::uint64_t first_mic_bytes = 0;
  for (const auto& p : closed) {
    if (p.n == 0 && p.track == Track::Mic) first_mic_bytes = p.bytes;
    // The cut falls on a whole millisecond, the same on both tracks.
    if (p.n == 0) {
      EXPECT_EQ(read_piece(p.path).pcm.size() % 48, 0u);
    }
  }
  EXPECT_GE(first_mic_bytes, 16'384u - 4000);
  EXPECT_LE(first_mic_bytes, 16'384u + 8000);
  expect_sound(closed);  // same spans under the same numbers on both tracks
}

TEST(Gate, MutesWithFadesAndSilencesPauses) {
  gate::Gate g(true);
  g.mute_spans = {{480'000, 576'000}};
  std::vector<float> block(100'000, 1.0f);
  g.apply(block, 478'000);
  auto at = [&](std::uint64_t pos) { return block[pos - 478'000]; };
  EXPECT_EQ(at(479'039), 1.0f);
  EXPECT_FLOAT_EQ(at(479'040), 960.0f / 961);
  EXPECT_FLOAT_EQ(at(479'999), 1.0f / 961);
  EXPECT_EQ(at(480'000), 0.0f);
  EXPECT_EQ(at(575'999), 0.0f);
  EXPECT_FLOAT_EQ(at(576'000), 1.0f / 961);
  EXPECT_FLOAT_EQ(at(576'959), 960.0f / 961);
  EXPECT_EQ(at(576'960), 1.0f);

  // Ramps that meet multiply; an open span silences everything after its start.
  gate::Gate h(true);
  h.mute_spans = {{1000, 1100}, {1500, std::nullopt}};
  h.pause_spans = {{10, 20}};
  std::vector<float> b(3000, 1.0f);
  h.apply(b, 0);
  EXPECT_EQ(b[15], 0.0f);
  EXPECT_EQ(b[20], 1.0f);
  EXPECT_FLOAT_EQ(b[1200], (1200.0f - 1100 + 1) / 961 * (1500.0f - 1200) / 961);
  EXPECT_EQ(b[2999], 0.0f);

  // Only the gated track mutes; pauses apply to every track.
  gate::Gate call(false);
  call.mute_spans = {{0, std::nullopt}};
  call.pause_spans = {{5, std::nullopt}};
  std::vector<float> c(10, 1.0f);
  call.apply(c, 0);
  EXPECT_EQ(c[4], 1.0f);
  EXPECT_EQ(c[5], 0.0f);
}

TEST(Gate, MuteSpanListIsSortedAndMerged) {
  using S = gate::Span;
  struct Case {
    std::vector<S> in;
    std::vector<S> out;
  };
  const std::vector<Case> cases = {
      {{{50, 40}, {10, 10}}, {}},
      {{{300, 400}, {100, 200}}, {{100, 200}, {300, 400}}},
      {{{100, 200}, {200, 300}, {250, 260}}, {{100, 300}}},
      {{{100, 200}, {150, std::nullopt}, {500, 600}}, {{100, std::nullopt}}},
      {{{100, std::nullopt}, {50, 60}}, {{50, 60}, {100, std::nullopt}}},
  };
  for (const auto& c : cases) EXPECT_EQ(gate::merge_mute_spans(c.in), c.out);
}

TEST(MeetingWriter, MutedSpanIsSilentOnTheMicrophoneOnly) {
  TempDir dir;
  auto w = make(dir, {600'000, 8'388'608, 28000});
  w.set_mute_spans({{1000, 2000}, {5000, 4000}});
  std::vector<ClosedPiece> closed;
  append(closed, feed(w, Track::Mic, 0, 3.0));
  append(closed, feed(w, Track::Call, 0, 3.0));
  auto last = std::move(w).finish(3000);
  ASSERT_TRUE(last);
  append(closed, *last);
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& p : closed) {
    const auto r = read_piece(p.path);
    double muted = 0, open = 0;
    for (std::size_t i = 52'000; i < 92'000; ++i) muted += r.pcm[i] * r.pcm[i];
    for (std::size_t i = 100'000; i < 140'000; ++i) open += r.pcm[i] * r.pcm[i];
    EXPECT_GT(open, 100.0);
    if (p.track == Track::Mic) {
      EXPECT_LT(muted, 0.01);
    } else {
      EXPECT_GT(muted, 100.0);
    }
  }
}

TEST(MeetingWriter, PauseSpansOpenOnceAndCloseNoEarlierThanTheyOpened) {
  TempDir dir;
  auto w = make(dir);
  w.set_paused(1000, true);
  w.set_paused(1500, true);  // already paused: kept as it is
  w.set_paused(900, false);  // ends no earlier than it began
  w.set_paused(900, false);  // nothing open: nothing to end
  for (const auto& t : w.tracks()) {
    ASSERT_EQ(t.gate.pause_spans.size(), 1u);
    EXPECT_EQ(t.gate.pause_spans[0], (gate::Span{48'000, 48'000}));
  }
  w.set_paused(2000, true);
  for (const auto& t : w.tracks()) EXPECT_EQ(t.gate.pause_spans.back(), (gate::Span{96'000, std::nullopt}));
}

TEST(MeetingWriter, DropsUnsupportedRatesWithOneWarning) {
  TempDir dir;
  base::log::Capture logs;
  auto w = make(dir);
  for (int i = 0; i < 5; ++i) {
    auto r = w.push(PcmChunk{std::vector<float>(200, 0.1f), kStart + i * 100u, 2000, Track::Mic});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  int warnings = 0;
  for (const auto& rec : logs.records()) {
    if (rec.text.find("Hz are dropped") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(logs.has("Mic: chunks at 2000 Hz are dropped (unsupported sample rate)",
                       "movrel_desktop_lib::pieces::writer"));
  // The writer goes on.
  EXPECT_TRUE(feed(w, Track::Mic, 0, 0.5).empty());
}

TEST(MeetingWriter, LongJumpEndsThePiecesAndRecordsTheSkippedSpan) {
  TempDir dir;
  auto w = make(dir, {600'000, 8'388'608, 28000});
  std::vector<ClosedPiece> closed;
  append(closed, feed(w, Track::Mic, 0, 1.0));
  append(closed, feed(w, Track::Call, 0, 1.0));
  EXPECT_TRUE(closed.empty());
  // Stamped 700,000 ms after the aligned audio's end: all pieces end there.
  append(closed, feed(w, Track::Mic, 701'000, 1.0));
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& p : closed) {
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(p.duration_ms, 1000u);
  }
  EXPECT_EQ(w.take_skipped(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1000, 701'000}}));
  EXPECT_TRUE(w.take_skipped().empty());
  append(closed, feed(w, Track::Call, 701'000, 1.0));
  auto last = std::move(w).finish(702'000);
  ASSERT_TRUE(last);
  append(closed, *last);
  ASSERT_EQ(closed.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(closed[i].n, 1u);
    EXPECT_EQ(closed[i].start_offset_ms, 701'000u);
    EXPECT_EQ(closed[i].duration_ms, 1000u);
  }
  expect_sound(closed);
}

// The microphone waits for the first mute reading: held whole until the reading is known, and
// at most until its bound on the timeline, after which it goes on as before.
TEST(MeetingWriter, MicrophoneWaitsForTheFirstMuteReadingUpToItsBound) {
  TempDir dir;
  auto w = make(dir, {600'000, 8'388'608, 28000});
  w.hold_for_mute(10'000);
  feed(w, Track::Mic, 0, 9.5);
  feed(w, Track::Call, 0, 9.5);
  EXPECT_EQ(w.tracks()[0].written, 0u);
  EXPECT_EQ(w.tracks()[1].written, 8'000u * 48);  // the call is not held for it
  feed(w, Track::Mic, 9'500, 1.0);
  EXPECT_EQ(w.tracks()[0].written, 9'000u * 48);

  // Known in time, muted from the start: nothing of the start is heard.
  TempDir other;
  auto known = make(other, {600'000, 8'388'608, 28000}, 0, {Track::Mic});
  known.hold_for_mute(10'000);
  feed(known, Track::Mic, 0, 3.0);
  known.set_mute_spans({{0, 4'000}});
  known.mute_known();
  feed(known, Track::Mic, 3'000, 3.0);
  EXPECT_EQ(known.tracks()[0].written, 4'500u * 48);
  auto last = std::move(known).finish(6'000);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  const auto r = read_piece(last->front().path);
  ASSERT_EQ(r.pcm.size(), 6'000u * 48);
  EXPECT_LT(piece_test::energy(r.pcm, 0, 190'000), 0.01);
  EXPECT_GT(piece_test::energy(r.pcm, 200'000, r.pcm.size()), 100.0);
}

// A recording whose tracks received nothing for minutes is written out as silence at its cut:
// one sync per piece, at its close, and every piece as long as its span.
TEST(MeetingWriter, SilenceOfAStretchWithNoAudioIsSyncedOncePerPiece) {
  TempDir dir;
  auto w = make(dir, {60'000, 8'388'608, 28000});
  auto closed = feed(w, Track::Mic, 0, 2.0);
  auto cut = w.cut(300'000);
  ASSERT_TRUE(cut) << cut.error().message();
  append(closed, *cut);
  ASSERT_EQ(closed.size(), 10u);
  EXPECT_EQ(w.syncs(), closed.size());
  for (const auto& p : closed) {
    EXPECT_EQ(p.start_offset_ms, p.n * 60'000u);
    EXPECT_EQ(p.duration_ms, 60'000u);
  }
  expect_sound(closed);
  const auto mic = std::find_if(closed.begin(), closed.end(), [](const auto& p) { return p.track == Track::Mic && p.n == 0; });
  ASSERT_NE(mic, closed.end());
  const auto first = read_piece(mic->path);
  ASSERT_EQ(first.pcm.size(), 60'000u * 48);
  EXPECT_GT(piece_test::energy(first.pcm, 0, 96'000), 100.0);
  EXPECT_LT(piece_test::energy(first.pcm, 100'000, first.pcm.size()), 0.01);
}

TEST(MeetingWriter, ShorterHoleBecomesSilenceInThePiece) {
  TempDir dir;
  auto w = make(dir, {600'000, 8'388'608, 28000}, 0, {Track::Call});
  feed(w, Track::Call, 0, 1.0);
  feed(w, Track::Call, 501'000, 1.0);
  EXPECT_TRUE(w.take_skipped().empty());
  auto last = std::move(w).finish(502'000);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(last->front().duration_ms, 502'000u);
  expect_sound(*last);
}

TEST(MeetingWriter, CutStopsAndResumeRestartsTheTimeline) {
  TempDir dir;
  base::log::Capture logs;
  auto w = make(dir);
  feed(w, Track::Mic, 0, 1.0);
  w.resume_at(5000);
  EXPECT_TRUE(logs.has("resume_at(5000) without a cut: ignored"));
  feed(w, Track::Call, 0, 0.5);

  auto cut = w.cut(1200);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 2u);
  for (const auto& p : *cut) EXPECT_EQ(p.duration_ms, 1200u);
  EXPECT_EQ(w.stopped_at(), 1200u);
  EXPECT_TRUE(feed(w, Track::Mic, 1200, 1.0).empty());  // dropped while stopped
  EXPECT_TRUE(w.cut(1300)->empty());

  w.resume_at(60'000);
  EXPECT_FALSE(w.stopped_at());
  feed(w, Track::Mic, 60'000, 1.0);
  feed(w, Track::Call, 60'000, 1.0);
  auto last = std::move(w).finish(61'000);
  ASSERT_TRUE(last);
  std::vector<ClosedPiece> all = *cut;
  append(all, *last);
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(all[i].n, 1u);
    EXPECT_EQ(all[i].start_offset_ms, 60'000u);
    EXPECT_EQ(all[i].duration_ms, 1000u);
  }
  expect_sound(all);
}

TEST(MeetingWriter, OverlappingAndOutOfOrderChunksAreCutAway) {
  TempDir dir;
  auto w = make(dir, {600'000, 8'388'608, 28000}, 0, {Track::Mic});
  feed(w, Track::Mic, 0, 2.0);
  // A restarted source delivers the last second again, then carries on.
  feed(w, Track::Mic, 1000, 2.0);
  auto last = std::move(w).finish(3000);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(last->front().duration_ms, 3000u);
  expect_sound(*last);
}

TEST(MeetingWriter, FailureStopsTheWriterAndKeepsWhatWasClosed) {
  TempDir dir;
  auto w = make(dir, {1000, 8'388'608, 28000});
  std::filesystem::create_directories(dir / "call" / "0001.opus");  // piece 1 of the call cannot be created
  std::vector<ClosedPiece> returned = feed(w, Track::Mic, 0, 2.6);
  ASSERT_EQ(returned.size(), 1u);

  const std::string failure = "piece file: File exists";
  const auto n = static_cast<std::size_t>(2.6 * 48000);
  const auto signal = piece_test::voice(n);
  // Chunks that do not divide the piece length, so that piece 0 closes inside the failing call.
  std::optional<WriterError> first;
  for (std::size_t at = 0; at < n && !first; at += 3700) {
    auto r = w.push(PcmChunk{{signal.begin() + static_cast<std::ptrdiff_t>(at),
                              signal.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + 3700))},
                             kStart + at / 48, 48000, Track::Call});
    if (!r) {
      first = r.error();
    } else {
      append(returned, *r);
    }
  }
  ASSERT_EQ(returned.size(), 1u);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(), failure);
  // Every later call answers with the same failure.
  auto again = w.push(PcmChunk{std::vector<float>(480, 0.1f), kStart + 2600, 48000, Track::Mic});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), failure);
  auto cut = w.cut(3000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), failure);

  auto done = std::move(w).finish(3000);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), WriterError::Kind::Failed);
  // The call's piece 0 (closed by the failing call) and the microphone's open piece 1.
  EXPECT_EQ(done.error().message(), "the writer failed (" + failure + "); 2 piece(s) were closed");
  auto pieces = done.error().pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].track, Track::Call);
  EXPECT_EQ(pieces[0].n, 0u);
  EXPECT_EQ(pieces[1].track, Track::Mic);
  EXPECT_EQ(pieces[1].n, 1u);
  append(pieces, returned);
  expect_sound(pieces);
}

class BrokenResampler final : public align::Resampler {
 public:
  std::size_t chunk_frames() const override { return 441; }
  std::size_t max_out_frames() const override { return 600; }
  std::size_t output_delay() const override { return 0; }
  std::expected<std::size_t, std::string> process(std::span<const float>, std::span<float>) override {
    return std::unexpected(std::string("filter broke"));
  }
};

TEST(MeetingWriter, ConverterFailureFailsTheMeetingsWriting) {
  TempDir dir;
  auto w = MeetingWriter::new_continuing(
      dir.path(), {Track::Mic, Track::Call}, kStart, {2000, 8'388'608, 28000}, 0,
      [](std::uint32_t) -> std::expected<std::unique_ptr<align::Resampler>, std::string> {
        return std::make_unique<BrokenResampler>();
      });
  ASSERT_TRUE(w);
  std::vector<ClosedPiece> returned = feed(*w, Track::Mic, 0, 3.6);  // 48 kHz needs no converter
  ASSERT_EQ(returned.size(), 1u);
  auto r = w->push(PcmChunk{std::vector<float>(4410, 0.1f), kStart, 44100, Track::Call});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "resampler: filter broke");
  EXPECT_EQ(w->push(PcmChunk{std::vector<float>(480, 0.1f), kStart + 3600, 48000, Track::Mic}).error().message(),
            "resampler: filter broke");
  auto done = std::move(*w).finish(3000);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "the writer failed (resampler: filter broke); 1 piece(s) were closed");
  append(returned, done.error().pieces());
  for (const auto& p : returned) EXPECT_EQ(read_piece(p.path).error, "") << p.path;
}

// Files may not grow past `bytes` while it lives (a full disk, as the writer sees it).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(MeetingWriter, FullDiskFailsTheWriterAndLeavesClosedPiecesWhole) {
  TempDir dir;
  auto w = make(dir, {2000, 8'388'608, 28000});
  std::vector<ClosedPiece> returned;
  for (int s = 0; s < 4; ++s) {
    append(returned, feed(w, Track::Mic, s * 1000u, 1.0));
    append(returned, feed(w, Track::Call, s * 1000u, 1.0));
  }
  ASSERT_EQ(returned.size(), 2u);  // piece 0 of both tracks
  std::optional<WriterError> failure;
  {
    FileSizeLimit limit(4096);
    const auto signal = piece_test::voice(48000 * 4);
    for (std::size_t at = 0; at < signal.size() && !failure; at += 4800) {
      for (Track t : kTracks) {
        auto r = w.push(PcmChunk{{signal.begin() + static_cast<std::ptrdiff_t>(at), signal.begin() + static_cast<std::ptrdiff_t>(at + 4800)},
                                 kStart + 4000 + at / 48, 48000, t});
        if (!r) {
          failure = r.error();
          break;
        }
      }
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), WriterError::Kind::Io);
    EXPECT_EQ(failure->code(), std::make_error_code(std::errc::file_too_large));
  }
  auto done = std::move(w).finish(9000);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), WriterError::Kind::Failed);
  expect_sound(returned);
  // What the failure left behind repairs to pieces that decode.
  for (Track t : kTracks) {
    for (const auto& e : std::filesystem::directory_iterator(dir / std::string(track_str(t)))) {
      auto r = recover::recover_partial(e.path());
      ASSERT_TRUE(r && r->has_value()) << e.path();
      EXPECT_EQ(read_piece(e.path()).error, "") << e.path();
    }
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces::writer
