#pragma once
// Shared helpers of the transcription tests: a temporary folder, real pieces written by the pieces
// module's own file writer, hand-made Ogg streams for broken pieces, and tone measurements.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include "pieces/opus_ogg.hpp"

namespace movrel_desktop_lib::transcribe::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("movrel-transcribe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// 48 kHz mono: `ms` of a sine at `hz` and `amp` (0 Hz: silence).
inline std::vector<float> tone(double hz, std::uint64_t ms, float amp = 0.5f) {
  std::vector<float> s(ms * 48);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = hz == 0 ? 0.0f : amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0));
  }
  return s;
}

inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A real piece file, made by the same writer that records meetings.
inline void write_piece(const std::filesystem::path& path, const std::vector<float>& samples) {
  auto file = pieces::opus_ogg::PieceFile::create(path, 1, 28'000);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write(samples).has_value());
  ASSERT_TRUE(std::move(*file).finish().has_value());
}

// An Ogg stream of the given packets, one page each; the last page's granule is `last_granule`.
inline void write_ogg(const std::filesystem::path& path, const std::vector<std::vector<unsigned char>>& packets,
                      std::int64_t last_granule = 0) {
  ogg_stream_state os;
  ogg_stream_init(&os, 7);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.b_o_s = i == 0;
    op.e_o_s = i + 1 == packets.size();
    op.granulepos = i + 1 == packets.size() ? last_granule : 0;
    op.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &op);
    ogg_page og;
    while (ogg_stream_flush(&os, &og) != 0) {
      out.write(reinterpret_cast<const char*>(og.header), og.header_len);
      out.write(reinterpret_cast<const char*>(og.body), og.body_len);
    }
  }
  ogg_stream_clear(&os);
}

// Root-mean-square level of samples [from, to) of a 16-bit buffer, in dB of full scale.
inline double level_db(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0));
}

// Share of the power of samples [from, to) of a 16 kHz buffer at `hz` (Goertzel), 0 to about 1.
inline double tone_share(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double hz) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 16'000.0);
  double a = 0, b = 0, power = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double x = s[i];
    const double c = x + k * a - b;
    b = a;
    a = c;
    power += x * x;
  }
  const double t = a * a + b * b - k * a * b;
  return power == 0 ? 0 : 2.0 * t / (static_cast<double>(to - from) * power);
}

inline std::string slurp_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool all_zero(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

inline int run(const std::string& cmd) {
  const int st = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace movrel_desktop_lib::transcribe::testing
