// Writing and converting ten minutes of audio, each measured against an outside program on the
// same WAV file in the same run: opusenc, set up as the piece writer's encoder, for the piece
// writer; sox for the 44.1 -> 48 kHz aligner.
// Every figure is CPU time (user + system): ours from this process, theirs from the child.
#include <benchmark/benchmark.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cpu_time.hpp"
#include "piece-tool/wav.hpp"
#include "piece-tool/write.hpp"
#include "pieces/align.hpp"
#include "pieces/piece_reader.hpp"
#include "pieces/writer.hpp"

namespace {

namespace pieces = movrel_desktop_lib::pieces;
namespace fs = std::filesystem;

constexpr std::size_t kTenMinutes = 600;

fs::path work_dir_path() {
  // About 170 MB of WAV inputs: the temporary folder, not a small memory file system.
  return fs::temp_directory_path() / ("pieces-bench-" + std::to_string(::getpid()));
}

fs::path work_dir() {
  fs::path d = work_dir_path();
  fs::create_directories(d);
  return d;
}

// The WAV inputs, made once per run.
const fs::path& speech48() {
  static const fs::path p = [] {
    const fs::path f = work_dir() / "speech48.wav";
    piece_tool::write_wav16(f.string(), piece_test::voice(48000 * kTenMinutes, 48000, 11), 48000);
    return f;
  }();
  return p;
}
const fs::path& silence48() {
  static const fs::path p = [] {
    const fs::path f = work_dir() / "silence48.wav";
    piece_tool::write_wav16(f.string(), std::vector<float>(48000 * kTenMinutes, 0.0f), 48000);
    return f;
  }();
  return p;
}
const fs::path& speech44() {
  static const fs::path p = [] {
    const fs::path f = work_dir() / "speech44.wav";
    piece_tool::write_wav16(f.string(), piece_test::voice(44100 * kTenMinutes, 44100, 12), 44100);
    return f;
  }();
  return p;
}

// What `piece-tool write` does: the WAV read block by block, every sample through the meeting writer.
// The one piece it closes, or what went wrong.
std::expected<pieces::ClosedPiece, std::string> write_piece(const fs::path& wav_path, const fs::path& folder) {
  std::string error;
  piece_tool::WavReader wav;
  if (!wav.open(wav_path.string(), error)) return std::unexpected(error);
  fs::remove_all(folder);
  auto closed = piece_tool::write_meeting(wav, folder);
  if (!closed || closed->size() != 1) return std::unexpected(std::string("the writer failed"));
  return closed->front();
}

void write_through_writer(const fs::path& wav_path, benchmark::State& state) {
  auto piece = write_piece(wav_path, work_dir() / "meeting");
  if (!piece) {
    state.SkipWithError(piece.error().c_str());
    return;
  }
  state.counters["bytes"] = static_cast<double>(piece->bytes);
}

void BM_WriterSpeech(benchmark::State& state) {
  speech48();
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    write_through_writer(speech48(), state);
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
}

// Every audio packet alike but the last: past the end of the input opusenc extends the signal by
// prediction where the writer pads with silence, and only the last packet holds that tail.
std::string packets_differ(const fs::path& ours, const fs::path& theirs) {
  const auto a = piece_test::read_piece(ours);
  const auto b = piece_test::read_piece(theirs);
  if (!a.error.empty()) return "the piece does not read: " + a.error;
  if (!b.error.empty()) return "the opusenc file does not read: " + b.error;
  if (a.preskip != b.preskip) return "the pre-skips differ";
  if (a.packets.size() != b.packets.size()) {
    return "the packet counts differ: " + std::to_string(a.packets.size()) + " and " + std::to_string(b.packets.size());
  }
  for (std::size_t i = 2; i + 1 < a.packets.size(); ++i) {
    if (a.packets[i] != b.packets[i]) return "audio packet " + std::to_string(i - 2) + " differs";
  }
  return {};
}

// opusenc with the encoder set as the piece writer sets it: the VOIP application (ctl 4000 is the
// application, 2048 VOIP), the voice hint, 28 kb/s constrained VBR, complexity 6 and 20 ms frames.
// Its packets must then be the piece's own, which is checked once after the timed runs where the
// writer runs its encoder on every frame (`same_packets`): in long silence it repeats the last
// silent packet instead.
void opusenc(const fs::path& in, benchmark::State& state, bool same_packets) {
  const fs::path out = work_dir() / "opusenc.opus";
  for (auto _ : state) {
    fs::remove(out);
    state.SetIterationTime(bench_cpu::child_seconds({"opusenc", "--quiet", "--set-ctl-int", "4000=2048", "--speech",
                                                     "--bitrate", "28", "--cvbr", "--comp", "6", "--framesize", "20",
                                                     in.string(), out.string()},
                                                    state));
  }
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
  if (ec || !same_packets) return;  // a failed run was reported above
  const auto ours = write_piece(in, work_dir() / "reference");
  if (!ours) {
    state.SkipWithError(ours.error().c_str());
    return;
  }
  if (const auto differ = packets_differ(ours->path, out); !differ.empty()) state.SkipWithError(differ.c_str());
}

void BM_OpusencSpeech(benchmark::State& state) { opusenc(speech48(), state, true); }

void BM_WriterSilence(benchmark::State& state) {
  silence48();
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    write_through_writer(silence48(), state);
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
  }
}

void BM_OpusencSilence(benchmark::State& state) { opusenc(silence48(), state, false); }

// The WAV read, the aligner over 500 ms chunks, and the 48 kHz WAV written, as sox does.
void BM_AlignerResample44To48(benchmark::State& state) {
  speech44();
  const fs::path out = work_dir() / "aligned48.wav";
  for (auto _ : state) {
    const double t0 = bench_cpu::self_seconds();
    std::string error;
    piece_tool::WavReader wav;
    wav.open(speech44().string(), error);
    pieces::align::Aligner aligner;
    piece_tool::WavWriter16 sink;
    sink.open(out.string(), 48000);
    std::vector<float> block;
    std::uint64_t produced = 0;
    std::uint64_t at = 0;
    while (wav.read(22050, block)) {
      auto parts = aligner.push(block, 44100, static_cast<std::int64_t>(at * 1000 / 44100));
      at += block.size();
      if (!parts) state.SkipWithError("push failed");
      for (auto& p : *parts) {
        const auto& s = std::get<pieces::align::Samples>(p).samples;
        sink.write(s);
        produced += s.size();
      }
    }
    std::vector<float> tail;
    aligner.close_segment(tail);
    sink.write(tail);
    sink.close();
    state.SetIterationTime(bench_cpu::self_seconds() - t0);
    state.counters["samples"] = static_cast<double>(produced + tail.size());
  }
}

void BM_Sox44To48(benchmark::State& state) {
  speech44();
  const fs::path out = work_dir() / "sox48.wav";
  for (auto _ : state) {
    state.SetIterationTime(bench_cpu::child_seconds({"sox", speech44().string(), "-r", "48000", out.string()}, state));
  }
}

BENCHMARK(BM_WriterSpeech)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusencSpeech)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriterSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpusencSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AlignerResample44To48)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sox44To48)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Removes the inputs when the program ends.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(work_dir_path(), ec);
  }
} cleanup;

}  // namespace
