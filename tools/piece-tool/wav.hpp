#pragma once
// Just enough RIFF/WAVE for the developer tool and the benchmarks: integer and float PCM in,
// mixed down to mono float; 16-bit PCM out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace piece_tool {

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> mono;
};

inline std::uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
inline std::uint16_t rd16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads a WAV file block by block, mixed down to mono float.
class WavReader {
 public:
  // False with `error` set when the file is not a WAV file we can read.
  bool open(const std::string& path, std::string& error) {
    in_.open(path, std::ios::binary);
    if (!in_) {
      error = "cannot open " + path;
      return false;
    }
    unsigned char riff[12];
    if (!in_.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
      error = "not a WAV file";
      return false;
    }
    bool have_fmt = false;
    for (;;) {
      unsigned char head[8];
      if (!in_.read(reinterpret_cast<char*>(head), 8)) break;
      const std::uint32_t len = rd32(head + 4);
      if (std::memcmp(head, "fmt ", 4) == 0 && len >= 16) {
        std::vector<unsigned char> body(len + (len & 1));
        if (!in_.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()))) break;
        format_ = rd16(body.data());
        channels_ = rd16(body.data() + 2);
        rate_ = rd32(body.data() + 4);
        bits_ = rd16(body.data() + 14);
        if (format_ == 0xFFFE && len >= 26) format_ = rd16(body.data() + 24);
        have_fmt = true;
      } else if (std::memcmp(head, "data", 4) == 0) {
        remaining_ = len;
        break;
      } else {
        in_.seekg(len + (len & 1), std::ios::cur);
      }
    }
    width_ = bits_ / 8u;
    if (!have_fmt || channels_ == 0 || rate_ == 0 || remaining_ == 0) {
      error = "WAV file without format or data";
      return false;
    }
    if (!((format_ == 1 && (bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32)) ||
          (format_ == 3 && (bits_ == 32 || bits_ == 64)))) {
      error = "unsupported WAV sample format";
      return false;
    }
    return true;
  }

  std::uint32_t rate() const { return rate_; }

  // Up to `frames` frames into out (replacing its contents); false at the end of the data.
  bool read(std::size_t frames, std::vector<float>& out) {
    const std::size_t frame_bytes = width_ * channels_;
    std::size_t want = std::min<std::uint64_t>(frames * frame_bytes, remaining_ / frame_bytes * frame_bytes);
    raw_.resize(want);
    in_.read(reinterpret_cast<char*>(raw_.data()), static_cast<std::streamsize>(want));
    want = static_cast<std::size_t>(in_.gcount()) / frame_bytes * frame_bytes;
    remaining_ -= want;
    const std::size_t n = want / frame_bytes;
    out.resize(n);
    if (format_ == 1 && bits_ == 16 && channels_ == 1) {
      for (std::size_t f = 0; f < n; ++f) out[f] = static_cast<std::int16_t>(rd16(raw_.data() + 2 * f)) / 32768.0f;
      return n > 0;
    }
    for (std::size_t f = 0; f < n; ++f) {
      double sum = 0;
      for (std::size_t c = 0; c < channels_; ++c) sum += sample(raw_.data() + f * frame_bytes + c * width_);
      out[f] = static_cast<float>(sum / channels_);
    }
    return n > 0;
  }

 private:
  double sample(const unsigned char* p) const {
    if (format_ == 3 && bits_ == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    if (format_ == 3) {
      double v;
      std::memcpy(&v, p, 8);
      return v;
    }
    if (bits_ == 8) return (p[0] - 128) / 128.0;
    if (bits_ == 16) return static_cast<std::int16_t>(rd16(p)) / 32768.0;
    if (bits_ == 24) {
      std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0;
    }
    return static_cast<std::int32_t>(rd32(p)) / 2147483648.0;
  }

  std::ifstream in_;
  std::uint16_t format_ = 0, channels_ = 0, bits_ = 0;
  std::uint32_t rate_ = 0;
  std::size_t width_ = 0;
  std::uint64_t remaining_ = 0;
  std::vector<unsigned char> raw_;
};

// Reads a whole WAV file; the error text says what is wrong.
inline std::optional<Wav> read_wav(const std::string& path, std::string& error) {
  WavReader r;
  if (!r.open(path, error)) return std::nullopt;
  Wav w;
  w.rate = r.rate();
  std::vector<float> block;
  while (r.read(65536, block)) w.mono.insert(w.mono.end(), block.begin(), block.end());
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

// Writes mono 16-bit PCM block by block; the sizes are filled in by close().
class WavWriter16 {
 public:
  bool open(const std::string& path, std::uint32_t rate) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    header(rate, 0);
    rate_ = rate;
    return static_cast<bool>(out_);
  }
  void write(std::span<const float> samples) {
    pcm_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const float x = std::max(-1.0f, std::min(1.0f, samples[i]));
      pcm_[i] = static_cast<std::int16_t>(x * 32767.0f);
    }
    out_.write(reinterpret_cast<const char*>(pcm_.data()), static_cast<std::streamsize>(pcm_.size() * 2));
    frames_ += samples.size();
  }
  bool close() {
    out_.seekp(0);
    header(rate_, static_cast<std::uint32_t>(frames_ * 2));
    out_.close();
    return !out_.fail();
  }

 private:
  void header(std::uint32_t rate, std::uint32_t bytes) {
    unsigned char h[44];
    auto put32 = [&](int at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](int at, std::uint16_t v) {
      h[at] = static_cast<unsigned char>(v);
      h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, bytes);
    out_.write(reinterpret_cast<const char*>(h), 44);
  }

  std::ofstream out_;
  std::uint32_t rate_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> pcm_;
};

}  // namespace piece_tool
