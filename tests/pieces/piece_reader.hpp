#pragma once
// Reads a piece back with libogg and libopus, the way a player would: pages with their flags and
// granules, the packets, and the decoded audio trimmed by pre-skip and the final granule.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <unistd.h>
#include <opus/opus.h>

namespace piece_test {

struct PageInfo {
  bool bos = false;
  bool eos = false;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  int packets_ending = 0;  // packets that end on this page
};

struct ReadPiece {
  std::string error;  // empty when the piece reads cleanly
  std::vector<PageInfo> pages;
  std::vector<std::vector<unsigned char>> packets;  // every packet, headers first
  std::vector<float> pcm;                           // decoded, trimmed
  std::uint32_t preskip = 0;
};

inline std::vector<unsigned char> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline ReadPiece read_piece(std::span<const unsigned char> bytes) {
  ReadPiece r;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char* buf = ogg_sync_buffer(&oy, static_cast<long>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buf);
  ogg_sync_wrote(&oy, static_cast<long>(bytes.size()));
  ogg_stream_state os;
  bool have_stream = false;
  ogg_page og;
  int rc;
  while ((rc = ogg_sync_pageout(&oy, &og)) != 0) {
    if (rc < 0) {
      r.error = "bytes between pages";
      break;
    }
    PageInfo info{ogg_page_bos(&og) != 0, ogg_page_eos(&og) != 0, ogg_page_granulepos(&og),
                  static_cast<std::uint32_t>(ogg_page_serialno(&og)), ogg_page_packets(&og)};
    r.pages.push_back(info);
    if (!have_stream) {
      ogg_stream_init(&os, ogg_page_serialno(&og));
      have_stream = true;
    }
    if (ogg_stream_pagein(&os, &og) != 0) {
      r.error = "page of another stream";
      break;
    }
    ogg_packet op;
    while (ogg_stream_packetout(&os, &op) == 1) r.packets.emplace_back(op.packet, op.packet + op.bytes);
  }
  if (have_stream) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  if (!r.error.empty()) return r;
  if (r.pages.size() < 3 || r.packets.size() < 3) {
    r.error = "too few pages";
    return r;
  }
  if (!r.pages.back().eos) r.error = "no end of stream";
  const auto& head = r.packets[0];
  if (head.size() != 19) {
    r.error = "bad OpusHead";
    return r;
  }
  r.preskip = head[10] | (head[11] << 8);
  const auto end = static_cast<std::size_t>(std::max<std::int64_t>(r.pages.back().granule, 0));
  r.pcm.reserve(end);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  std::vector<float> frame(5760);
  std::size_t decoded = 0;  // samples so far, pre-skip included
  for (std::size_t i = 2; i < r.packets.size(); ++i) {
    const int n = opus_decode_float(dec, r.packets[i].data(), static_cast<opus_int32>(r.packets[i].size()),
                                    frame.data(), 5760, 0);
    if (n < 0) {
      r.error = "undecodable packet";
      break;
    }
    for (int k = 0; k < n; ++k, ++decoded) {
      if (decoded >= r.preskip && decoded < end) r.pcm.push_back(frame[static_cast<std::size_t>(k)]);
    }
  }
  opus_decoder_destroy(dec);
  if (r.error.empty() && decoded < end) r.error = "final granule beyond the audio";
  return r;
}

inline ReadPiece read_piece(const std::filesystem::path& p) { return read_piece(slurp(p)); }

// The sum of squares of pcm[from, to), the range cut at its end: near 0 where a piece is silent.
inline double energy(const std::vector<float>& pcm, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < std::min(to, pcm.size()); ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return sum;
}

// A per-test scratch folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // Pieces are synced every few seconds of audio; on a memory file system that costs nothing.
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "pieces-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// Speech-like test signal: a voiced tone with a moving pitch under a syllable envelope.
inline std::vector<float> voice(std::size_t n, std::uint32_t rate = 48000, std::uint64_t seed = 1) {
  std::vector<float> v(n);
  double phase = 0;
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 140 + 40 * std::sin(2 * 3.14159265 * 0.7 * t);
    phase += 2 * 3.14159265 * pitch / rate;
    const double env = std::max(0.0, std::sin(2 * 3.14159265 * 3.1 * t));
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double noise = (static_cast<double>(x % 2001) / 1000.0 - 1.0) * 0.02;
    v[i] = static_cast<float>(env * (0.3 * std::sin(phase) + 0.12 * std::sin(2 * phase) + 0.05 * std::sin(3 * phase)) + noise);
  }
  return v;
}

}  // namespace piece_test
