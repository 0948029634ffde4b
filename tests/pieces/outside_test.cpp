// Pieces checked by tools that share no code with ours: opusinfo, ffmpeg, opusdec and openssl.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "piece-tool/wav.hpp"
#include "pieces/piece_reader.hpp"
#include "pieces/recover.hpp"
#include "pieces/writer.hpp"

namespace movrel_desktop_lib::pieces {
namespace {

using piece_test::TempDir;

struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::string& cmd) {
  Ran r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::string tool() {
#ifdef PIECE_TOOL_PATH
  return PIECE_TOOL_PATH;
#else
  return "piece-tool";
#endif
}

class OutsideTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"opusinfo", "opusdec", "ffmpeg", "openssl"}) {
      ASSERT_EQ(run(std::string("command -v ") + t).status, 0) << t << " is missing: run scripts/setup";
    }
  }

  // All three decoders accept the piece, and it plays for exactly `samples` samples at 48 kHz.
  void expect_accepted(const std::filesystem::path& piece, std::uint64_t samples) {
    SCOPED_TRACE(piece.string());
    const Ran info = run("opusinfo " + q(piece));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.output, m, std::regex(R"(Playback length: (\d+)m:([0-9.]+)s)"))) << info.output;
    const double seconds = std::stod(m[1]) * 60 + std::stod(m[2]);
    EXPECT_NEAR(seconds, static_cast<double>(samples) / 48000, 0.0015);

    const Ran ff = run("ffmpeg -nostdin -v error -i " + q(piece) + " -f null -");
    EXPECT_EQ(ff.status, 0);
    EXPECT_EQ(ff.output, "");

    const auto wav = dir_.path() / "decoded.wav";
    const Ran dec = run("opusdec --quiet " + q(piece) + " " + q(wav));
    EXPECT_EQ(dec.status, 0) << dec.output;
    std::string error;
    const auto decoded = piece_tool::read_wav(wav.string(), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->rate, 48000u);
    EXPECT_EQ(decoded->mono.size(), samples);
  }

  std::string openssl_digest(const std::filesystem::path& file) {
    auto r = run("openssl dgst -sha256 -binary " + q(file) + " | base64");
    while (!r.output.empty() && (r.output.back() == '\n')) r.output.pop_back();
    return r.output;
  }

  // The tool's line: digest, bytes, duration.
  std::vector<std::string> tool_line(const std::string& args) {
    const Ran r = run(tool() + " " + args);
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    std::vector<std::string> f{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    EXPECT_EQ(f.size(), 3u) << r.output;
    f.resize(3);
    return f;
  }

  TempDir dir_;
};

TEST_F(OutsideTools, AcceptWhatTheToolWritesRepairsAndMakes) {
  // 44.1 kHz stereo in: the tool mixes down and the writer converts to 48 kHz.
  const auto left = piece_test::voice(44100 * 3 + 4410, 44100, 3);
  std::vector<float> stereo;
  for (float x : left) stereo.insert(stereo.end(), {x, -x * 0.5f});
  const auto in = dir_.path() / "in.wav";
  ASSERT_TRUE(piece_tool::write_wav16(in.string(), stereo, 44100, 2));
  const auto out = dir_.path() / "out.opus";
  auto line = tool_line("write " + q(in) + " " + q(out));
  EXPECT_EQ(line[0], openssl_digest(out));
  EXPECT_EQ(line[1], std::to_string(std::filesystem::file_size(out)));
  EXPECT_EQ(line[2], "3100");
  expect_accepted(out, 3100 * 48);

  // Cut inside the third audio page, then repaired: two whole seconds remain.
  const auto bytes = piece_test::slurp(out);
  const auto pages = recover::scan_pages(bytes);
  ASSERT_GE(pages.size(), 5u);
  const auto cut = dir_.path() / "cut.opus";
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(pages[4].start + 100));
  line = tool_line("repair " + q(cut));
  EXPECT_EQ(line[0], openssl_digest(cut));
  const std::uint32_t preskip = piece_test::read_piece(bytes).preskip;
  expect_accepted(cut, 2 * 48000 - preskip);

  // A file cut inside its headers, and a missing piece: both become 20 ms of silence.
  const auto headers = dir_.path() / "headers.opus";
  std::ofstream(headers, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 40);
  line = tool_line("repair " + q(headers));
  EXPECT_EQ(line[0], openssl_digest(headers));
  EXPECT_EQ(line[2], "20");
  expect_accepted(headers, 960);

  const auto silent = dir_.path() / "call" / "0003.opus";
  line = tool_line("silent " + q(silent));
  EXPECT_EQ(line[0], openssl_digest(silent));
  expect_accepted(silent, 960);
}

TEST_F(OutsideTools, AcceptEveryPieceOfAMeeting) {
  auto w = writer::MeetingWriter::new_continuing(dir_.path() / "m", {Track::Mic, Track::Call}, 0,
                                                 {1500, 8'388'608, 28000}, 0);
  ASSERT_TRUE(w);
  std::vector<ClosedPiece> closed;
  const auto mic = piece_test::voice(48000 * 4, 48000, 1);
  const auto call = piece_test::voice(16000 * 4, 16000, 2);
  for (int i = 0; i < 40; ++i) {
    auto a = w->push(PcmChunk{{mic.begin() + i * 4800, mic.begin() + (i + 1) * 4800}, i * 100u, 48000, Track::Mic});
    auto b = w->push(PcmChunk{{call.begin() + i * 1600, call.begin() + (i + 1) * 1600}, i * 100u + 5, 16000, Track::Call});
    ASSERT_TRUE(a && b);
    closed.insert(closed.end(), a->begin(), a->end());
    closed.insert(closed.end(), b->begin(), b->end());
  }
  auto last = std::move(*w).finish(4000);
  ASSERT_TRUE(last);
  closed.insert(closed.end(), last->begin(), last->end());
  ASSERT_EQ(closed.size(), 6u);
  for (const auto& p : closed) {
    EXPECT_EQ(p.sha256, openssl_digest(p.path));
    expect_accepted(p.path, p.duration_ms * 48);
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces
