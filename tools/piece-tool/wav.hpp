#pragma once
// Just enough RIFF/WAVE for the developer tool and the benchmarks: integer and float PCM in,
// mixed down to mono float; 16-bit PCM out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace piece_tool {

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> mono;
};

inline std::uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
inline std::uint16_t rd16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads a WAV file; the error text says what is wrong.
inline std::optional<Wav> read_wav(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  const std::vector<unsigned char> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    error = "not a WAV file";
    return std::nullopt;
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t data_len = 0;
  for (std::size_t o = 12; o + 8 <= d.size();) {
    const std::uint32_t len = rd32(d.data() + o + 4);
    const unsigned char* body = d.data() + o + 8;
    const std::size_t avail = std::min<std::size_t>(len, d.size() - o - 8);
    if (std::memcmp(d.data() + o, "fmt ", 4) == 0 && avail >= 16) {
      format = rd16(body);
      channels = rd16(body + 2);
      rate = rd32(body + 4);
      bits = rd16(body + 14);
      if (format == 0xFFFE && avail >= 26) format = rd16(body + 24);
    } else if (std::memcmp(d.data() + o, "data", 4) == 0) {
      data = body;
      data_len = avail;
    }
    o += 8 + static_cast<std::size_t>(len) + (len & 1);
  }
  if (data == nullptr || channels == 0 || rate == 0) {
    error = "WAV file without format or data";
    return std::nullopt;
  }
  const std::size_t width = bits / 8;
  if (!((format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
        (format == 3 && (bits == 32 || bits == 64)))) {
    error = "unsupported WAV sample format";
    return std::nullopt;
  }
  const std::size_t frames = data_len / (width * channels);
  Wav w;
  w.rate = rate;
  w.mono.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned char* p = data + (f * channels + c) * width;
      double x = 0;
      if (format == 3 && bits == 32) {
        float v;
        std::memcpy(&v, p, 4);
        x = v;
      } else if (format == 3) {
        double v;
        std::memcpy(&v, p, 8);
        x = v;
      } else if (bits == 8) {
        x = (p[0] - 128) / 128.0;
      } else if (bits == 16) {
        x = static_cast<std::int16_t>(rd16(p)) / 32768.0;
      } else if (bits == 24) {
        std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        if (v & 0x800000) v -= 0x1000000;
        x = v / 8388608.0;
      } else {
        x = static_cast<std::int32_t>(rd32(p)) / 2147483648.0;
      }
      sum += x;
    }
    w.mono[f] = static_cast<float>(sum / channels);
  }
  return w;
}

// `samples` are interleaved when there is more than one channel.
inline bool write_wav16(const std::string& path, const std::vector<float>& samples, std::uint32_t rate,
                        std::uint16_t channels = 1) {
  const auto& mono = samples;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&](std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  auto u16 = [&](std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
  };
  const auto bytes = static_cast<std::uint32_t>(mono.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * 2 * channels);
  u16(static_cast<std::uint16_t>(2 * channels));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  std::vector<std::int16_t> pcm(mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const float x = std::max(-1.0f, std::min(1.0f, mono[i]));
    pcm[i] = static_cast<std::int16_t>(x * 32767.0f);
  }
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  return static_cast<bool>(out);
}

}  // namespace piece_tool
