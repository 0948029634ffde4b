// A simulated call application playing a tone and a simulated microphone, recorded by both real
// sources through the real meeting writer into pieces that ffmpeg decodes.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include "capture/call/source.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "pieces/writer.hpp"
#include "sim_fixture.hpp"

namespace movrel_desktop_lib::capture {
namespace {

using testing::ChunkLog;
namespace ca = platform::coreaudio;

int run(const std::string& cmd) {
  const int st = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Mono 48 kHz float samples of a piece as ffmpeg decodes it.
std::vector<float> decode(const std::filesystem::path& piece, const std::filesystem::path& out) {
  EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i '" + piece.string() + "' -f f32le -ac 1 -ar 48000 '" + out.string() + "'"),
            0)
      << piece;
  std::ifstream in(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Share of the signal's power at `hz` (Goertzel), from 0 to about 1.
double tone_share(const std::vector<float>& s, double hz) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 48'000.0);
  double a = 0, b = 0, power = 0;
  for (const float x : s) {
    const double c = x + k * a - b;
    b = a;
    a = c;
    power += static_cast<double>(x) * x;
  }
  const double tone = a * a + b * b - k * a * b;
  return power == 0 ? 0 : 2.0 * tone / (static_cast<double>(s.size()) * power);
}

class EndToEnd : public ::testing::Test, public testing::SimFixture {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("movrel-e2e-" + std::to_string(::getpid()));
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(EndToEnd, CallToneAndMicrophoneBecomeDecodablePieces) {
  ASSERT_EQ(run("command -v ffmpeg"), 0) << "ffmpeg is missing: run scripts/setup";
  add_speakers();
  add_mic("BuiltIn", "Built-in Microphone", ca::Signal::sine(500, 0.3));
  world->set_default_input("BuiltIn");
  ca::SimProcessSetup app;
  app.pid = 500;
  app.exe_path = "/Applications/Call.app/Contents/MacOS/Call";
  app.running_output = true;
  app.signal = ca::Signal::sine(440, 0.4);
  world->add_process(app);

  const std::uint64_t start_ms = clock->mono_ms();
  auto made = pieces::writer::MeetingWriter::new_continuing(dir, {pieces::Track::Mic, pieces::Track::Call}, start_ms,
                                                            {}, 0);
  ASSERT_TRUE(made);
  std::mutex writer_mu;
  auto writer = std::make_shared<pieces::writer::MeetingWriter>(std::move(*made));
  std::array<std::atomic<std::size_t>, 2> got{};
  const auto sink = [&](pieces::PcmChunk c) {
    got[static_cast<std::size_t>(c.track)] += c.samples.size();
    std::lock_guard lock(writer_mu);
    ASSERT_TRUE(writer->push(c));
  };

  stream_mic::StreamMicCapture mic({world, world, std::make_shared<mac::mic::MacMic>(world), clock});
  mac::live::MacCallCapture call({world, world, clock});
  const auto started = start_pair(mic, std::nullopt, sink, CallPart{&call, CallTarget::application("Call", 500), sink});
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);

  constexpr int kBlocks = 300;  // 3 s
  step(kBlocks);
  ASSERT_TRUE(ChunkLog::eventually([&] { return got[0] >= kBlocks * 480u && got[1] >= kBlocks * 480u; }));
  mic.stop();
  call.stop();
  EXPECT_FALSE(mic.health().gave_up);
  EXPECT_FALSE(call.health().gave_up);
  EXPECT_TRUE(call.health().heard);

  auto closed = std::move(*writer).finish(clock->mono_ms() - start_ms);
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->size(), 2u);
  for (const auto& piece : *closed) {
    const auto samples = decode(piece.path, dir / "decoded.raw");
    SCOPED_TRACE(piece.path.string());
    EXPECT_NEAR(static_cast<double>(samples.size()), kBlocks * 480.0, 48 * 20);
    const double call_tone = tone_share(samples, 440);
    const double mic_tone = tone_share(samples, 500);
    if (piece.track == pieces::Track::Call) {
      EXPECT_GT(call_tone, 0.8);
      EXPECT_LT(mic_tone, 0.05);
    } else {
      EXPECT_GT(mic_tone, 0.8);
      EXPECT_LT(call_tone, 0.05);
    }
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::capture
