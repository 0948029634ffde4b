#include "transcribe/timeline/timeline.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>

#include <fmt/format.h>
#include <opus/opus.h>

#include "base/fs.hpp"
#include "pieces/recover.hpp"

namespace movrel_desktop_lib::transcribe::timeline {

namespace {

using base::json::Value;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kDecodeSlackMs = 100;
constexpr std::uint32_t kInRate = 48;             // samples per ms at 48 kHz
constexpr std::size_t kMaxPacketSamples = 5760;    // 120 ms, the longest Opus packet
constexpr int kHalf = static_cast<int>(kTapCount / 2);

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

TimelineError audio(std::string text) { return {TimelineError::Kind::Audio, std::move(text)}; }

// An array of exactly `n` elements, for the records' array form.
const Value::array_t& fields(const Value& v, std::size_t n, std::string_view what) {
  const auto& a = v.get_ref<const Value::array_t&>();
  if (a.size() != n) {
    throw base::json::ReadError(fmt::format("invalid length {}, expected {} with {} elements", a.size(), what, n));
  }
  return a;
}

// The packets of an Ogg stream whose pages the pieces' own page scan has checked, each with the
// granule of the page it ends on.
struct Packet {
  std::span<const unsigned char> bytes;  // points into the file, or into `joined` for spanning ones
  std::int64_t granule = -1;
};

class PacketReader {
 public:
  explicit PacketReader(std::span<const unsigned char> data) : data_(data) {
    pages_ = pieces::recover::scan_pages(data);
    covered_ = pages_.empty() ? 0 : pages_.back().end;
  }

  // The granule of the stream's last page, which counts its samples; -1 when unknown.
  std::int64_t final_granule() const { return pages_.empty() ? -1 : pages_.back().granule; }

  // A whole next packet, nothing at the end of the stream, or the reader's error text.
  std::expected<std::optional<Packet>, std::string> next() {
    std::vector<unsigned char> partial;
    bool spanning = false;
    while (true) {
      if (seg_ >= segments()) {
        if (!advance_page()) {
          if (covered_ < data_.size()) return std::unexpected(fmt::format("bad Ogg page at byte {}", covered_));
          return std::optional<Packet>{};
        }
        continue;
      }
      const std::size_t start = body_pos_;
      std::size_t len = 0;
      while (seg_ < segments()) {
        const unsigned char lace = header()[27 + seg_++];
        len += lace;
        body_pos_ += lace;
        if (lace < 255) {
          const auto piece = data_.subspan(start, len);
          if (!spanning) return std::optional<Packet>{Packet{piece, granule()}};
          partial.insert(partial.end(), piece.begin(), piece.end());
          joined_ = std::move(partial);
          return std::optional<Packet>{Packet{joined_, granule()}};
        }
      }
      // The packet goes on in the next page.
      const auto piece = data_.subspan(start, len);
      partial.insert(partial.end(), piece.begin(), piece.end());
      spanning = true;
    }
  }

 private:
  const unsigned char* header() const { return data_.data() + pages_[page_ - 1].start; }
  std::size_t segments() const { return page_ == 0 ? 0 : header()[26]; }
  std::int64_t granule() const { return pages_[page_ - 1].granule; }
  bool advance_page() {
    if (page_ >= pages_.size()) return false;
    ++page_;
    seg_ = 0;
    body_pos_ = pages_[page_ - 1].start + 27 + segments();
    return true;
  }

  std::span<const unsigned char> data_;
  std::vector<pieces::recover::Page> pages_;
  std::size_t covered_ = 0;
  std::size_t page_ = 0;  // pages entered so far
  std::size_t seg_ = 0;
  std::size_t body_pos_ = 0;
  std::vector<unsigned char> joined_;
};

struct OpusHead {
  int channels = 1;
  std::uint32_t preskip = 0;
};

std::expected<OpusHead, TimelineError> read_head(PacketReader& reader) {
  auto first = reader.next();
  if (!first) return std::unexpected(audio(first.error()));
  if (!*first) return std::unexpected(audio("empty stream"));
  const auto head = (*first)->bytes;
  if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0) return std::unexpected(audio("no OpusHead"));
  return OpusHead{head[9] <= 1 ? 1 : 2, static_cast<std::uint32_t>(head[10] | head[11] << 8)};
}

struct DecoderFree {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// Steps 5 to 10 of reading a piece: the audio packets decoded in order, each packet's kept samples
// (the first channel, the pre-skip dropped) handed to `sink.take` as they come. Returns how many of
// the handed samples the stream keeps: the granule of the last page and the limit may cut the tail.
template <class Sink>
std::expected<std::uint64_t, TimelineError> decode_stream(PacketReader& reader, const OpusHead& head,
                                                          std::optional<std::uint64_t> limit_ms, Sink& sink) {
  int rc = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderFree> dec(opus_decoder_create(48'000, head.channels, &rc));
  if (rc != OPUS_OK || !dec) return std::unexpected(audio(opus_strerror(rc)));
  const std::uint64_t wanted = limit_ms ? sat_add(sat_mul(*limit_ms, kInRate), head.preskip) : kMax;
  if (const auto granule = reader.final_granule(); granule > static_cast<std::int64_t>(head.preskip)) {
    sink.expect(std::min(static_cast<std::uint64_t>(granule), wanted) - head.preskip);
  }
  // The pre-skip is dropped as it is decoded, so the kept samples never move; `produced` counts it.
  std::uint64_t produced = 0;
  std::vector<float> scratch(kMaxPacketSamples * static_cast<std::size_t>(head.channels));
  std::int64_t last_granule = -1;
  bool ended = true;
  bool first = true;
  while (true) {
    if (produced >= wanted) {
      ended = false;
      break;
    }
    auto packet = reader.next();
    if (!packet) return std::unexpected(audio(packet.error()));
    if (!*packet) break;
    const auto bytes = (*packet)->bytes;
    last_granule = (*packet)->granule;
    const bool tags = first && bytes.size() >= 8 && std::memcmp(bytes.data(), "OpusTags", 8) == 0;
    first = false;
    if (tags) continue;
    const int n = opus_decode_float(dec.get(), bytes.data(), static_cast<opus_int32>(bytes.size()), scratch.data(),
                                    static_cast<int>(kMaxPacketSamples), 0);
    if (n < 0) return std::unexpected(audio(opus_strerror(n)));
    const auto count = static_cast<std::uint64_t>(n);
    const std::uint64_t skip = produced >= head.preskip ? 0 : std::min(count, head.preskip - produced);
    produced += count;
    if (head.channels == 2) {
      // The first channel, gathered in place: sample i moves to i, never past a sample still unread.
      for (std::uint64_t i = skip; i < count; ++i) scratch[i] = scratch[i * 2];
    }
    sink.take(std::span<const float>(scratch.data() + skip, count - skip));
  }
  if (produced <= head.preskip) return 0;
  std::uint64_t kept = produced - head.preskip;
  if (ended || !limit_ms) {
    const std::uint64_t end = last_granule < static_cast<std::int64_t>(head.preskip)
                                  ? head.preskip
                                  : static_cast<std::uint64_t>(last_granule);
    if (produced > end) kept = end - head.preskip;
  }
  if (limit_ms && kept > sat_mul(*limit_ms, kInRate)) kept = *limit_ms * kInRate;
  return kept;
}

// Reads and decodes one piece file into `sink`; the count of samples it keeps, as above.
template <class Sink>
std::expected<std::uint64_t, TimelineError> decode_file(const std::filesystem::path& path,
                                                        std::optional<std::uint64_t> limit_ms, Sink& sink) {
  auto text = base::fs::read_all(path);
  if (!text) return std::unexpected(TimelineError{TimelineError::Kind::File, text.error().message()});
  const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(text->data()), text->size());
  PacketReader reader(data);
  auto head = read_head(reader);
  if (!head) return std::unexpected(head.error());
  return decode_stream(reader, *head, limit_ms, sink);
}

struct WholeAudio {
  std::vector<float> out;
  void expect(std::uint64_t samples) {
    // Only a hint: a damaged granule must not cost more than the vector's own growth would. The
    // last packet may run past the granule before it is trimmed, so room for one more is kept.
    try {
      out.reserve(samples + kMaxPacketSamples);
    } catch (const std::exception&) {
    }
  }
  void take(std::span<const float> s) { out.insert(out.end(), s.begin(), s.end()); }
};

std::array<float, kTapCount> compute_taps() {
  std::array<double, kTapCount> d{};
  double sum = 0;
  for (std::size_t k = 0; k < kTapCount; ++k) {
    const double g = static_cast<double>(k) - kHalf;
    const double ideal = g == 0 ? 0.3 : std::sin(0.3 * std::numbers::pi * g) / (std::numbers::pi * g);
    const double x = static_cast<double>(k) / 96.0;
    const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) + 0.08 * std::cos(4 * std::numbers::pi * x);
    d[k] = ideal * window;
    sum += d[k];
  }
  std::array<float, kTapCount> out{};
  for (std::size_t k = 0; k < kTapCount; ++k) out[k] = static_cast<float>(d[k] / sum);
  return out;
}

std::int16_t to_sample(float sum) {
  const float scaled = std::round(sum * 32768.0f);
  if (std::isnan(scaled)) return 0;
  if (scaled < -32768.0f) return -32768;
  if (scaled > 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::string TimelineError::message() const {
  switch (kind_) {
    case Kind::File: return "piece file: " + detail_;
    case Kind::Audio: return "piece audio: " + detail_;
    case Kind::Length: return "track length: " + detail_ + " ms does not fit in memory";
  }
  return detail_;
}

Value PieceRef::to_json() const {
  Value v = Value::object();
  v["n"] = n;
  v["path"] = path.string();
  v["startOffsetMs"] = start_offset_ms;
  v["durationMs"] = duration_ms;
  v["sha256"] = sha256;
  return v;
}

PieceRef PieceRef::from_json(const Value& v) {
  using base::json::get;
  if (v.is_array()) {
    const auto& a = fields(v, 5, "struct PieceRef");
    return {get<std::uint32_t>(a[0]), get<std::string>(a[1]), get<std::uint64_t>(a[2]), get<std::uint64_t>(a[3]),
            get<std::string>(a[4])};
  }
  const base::json::Object o(v, "struct PieceRef");
  return {o.req<std::uint32_t>("n"), o.req<std::string>("path"), o.req<std::uint64_t>("startOffsetMs"),
          o.req<std::uint64_t>("durationMs"), o.req<std::string>("sha256")};
}

Value Span::to_json() const {
  Value v = Value::object();
  v["fromMs"] = from_ms;
  v["toMs"] = to_ms;
  return v;
}

Span Span::from_json(const Value& v) {
  using base::json::get;
  if (v.is_array()) {
    const auto& a = fields(v, 2, "struct Span");
    return {get<std::uint64_t>(a[0]), get<std::uint64_t>(a[1])};
  }
  const base::json::Object o(v, "struct Span");
  return {o.req<std::uint64_t>("fromMs"), o.req<std::uint64_t>("toMs")};
}

std::uint64_t length_ms(std::span<const PieceRef> mic, std::span<const PieceRef> call, std::span<const Span> gaps) {
  std::uint64_t len = 0;
  for (const auto track : {mic, call}) {
    for (const auto& p : track) len = std::max(len, sat_add(p.start_offset_ms, p.duration_ms));
  }
  for (const auto& g : gaps) len = std::max(len, g.to_ms);
  return len;
}

bool fits_in_memory(std::uint64_t length_ms) {
  const std::uint64_t bytes = sat_mul(sat_mul(length_ms, kSamplesPerMs), sizeof(std::int16_t));
  if (bytes == kMax || bytes / sizeof(std::int16_t) > std::numeric_limits<std::size_t>::max()) return false;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return true;  // unknown: only the allocation itself can tell
  return bytes <= sat_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
}

std::expected<std::vector<float>, TimelineError> decode_ogg_opus(const std::filesystem::path& path,
                                                                 std::optional<std::uint64_t> limit_ms) {
  WholeAudio whole;
  const auto kept = decode_file(path, limit_ms, whole);
  if (!kept) return std::unexpected(kept.error());
  whole.out.resize(*kept);
  return std::move(whole.out);
}

const std::array<float, kTapCount>& taps() {
  static const std::array<float, kTapCount> kTaps = compute_taps();
  return kTaps;
}

// Output i as the definition states it: the window cut at both ends of the input.
std::int16_t decimate_at(std::span<const float> input, std::size_t i) {
  const auto& t = taps();
  const std::size_t centre = 3 * i;
  const std::size_t lo = centre >= static_cast<std::size_t>(kHalf) ? centre - kHalf : 0;
  const std::size_t hi = std::min(centre + kHalf, input.size() - 1);
  float sum = 0.0f;
  // Summed in input order, one product at a time, so every build gives the same samples.
  for (std::size_t j = lo; j <= hi; ++j) sum += t[j + kHalf - centre] * input[j];
  return to_sample(sum);
}

namespace {

// Outputs whose whole window lies inside the input are computed many at a time. The input is
// split into its three phases so that, tap by tap, a group of outputs reads consecutive samples:
// acc[i] += tap[k] × input[3i − 48 + k]. Each output still gets a separate multiply and add per
// tap, in tap order (this file is built without contraction into fused multiply-adds), so the
// result is exactly the plain loop's. The phases are split a block at a time, so the copy stays
// in the cache instead of doubling the input in memory.
constexpr std::size_t kBlock = 2048;
constexpr std::size_t kReach = kTapCount / 3 + 1;  // phase samples a window reads past its first

template <std::size_t W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float V __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef float V __attribute__((vector_size(32)));
};
template <>
struct Lanes<16> {
  typedef float V __attribute__((vector_size(64)));
};

// W lanes per vector, four vectors per group; outputs [first, last) from `first` on, in whole
// groups. Returns the first output not done.
template <std::size_t W>
[[gnu::always_inline]] inline std::size_t decimate_inside(std::span<const float> input, std::size_t first,
                                                          std::size_t last, std::int16_t* out) {
  using V = typename Lanes<W>::V;
  constexpr std::size_t kGroup = 4 * W;
  const auto& t = taps();
  V spread[kTapCount];
  for (std::size_t k = 0; k < kTapCount; ++k) {
    for (std::size_t l = 0; l < W; ++l) spread[k][l] = t[k];
  }
  alignas(64) float phase[3][kBlock + kReach + kGroup];
  const std::size_t n = input.size();
  std::size_t i = first;
  while (i + kGroup <= last) {
    const std::size_t block = std::min(kBlock, (last - i) / kGroup * kGroup);
    const std::size_t base = 3 * (i - first);
    for (std::size_t m = 0; m < block + kReach; ++m) {
      for (std::size_t r = 0; r < 3; ++r) {
        const std::size_t at = base + 3 * m + r;
        phase[r][m] = at < n ? input[at] : 0.0f;
      }
    }
    for (std::size_t g = 0; g < block; g += kGroup) {
      V a0{}, a1{}, a2{}, a3{};
      for (std::size_t k = 0; k < kTapCount; ++k) {
        const float* x = phase[k % 3] + g + k / 3;
        V x0, x1, x2, x3;
        std::memcpy(&x0, x, sizeof(V));
        std::memcpy(&x1, x + W, sizeof(V));
        std::memcpy(&x2, x + 2 * W, sizeof(V));
        std::memcpy(&x3, x + 3 * W, sizeof(V));
        a0 += spread[k] * x0;
        a1 += spread[k] * x1;
        a2 += spread[k] * x2;
        a3 += spread[k] * x3;
      }
      std::int16_t* o = out + i + g;
      for (std::size_t l = 0; l < W; ++l) {
        o[l] = to_sample(a0[l]);
        o[W + l] = to_sample(a1[l]);
        o[2 * W + l] = to_sample(a2[l]);
        o[3 * W + l] = to_sample(a3[l]);
      }
    }
    i += block;
  }
  return i;
}

// Wider vectors where the processor has them; the sums are the same at every width.
__attribute__((target("avx512f"))) std::size_t inside_avx512(std::span<const float> in, std::size_t first,
                                                             std::size_t last, std::int16_t* out) {
  return decimate_inside<16>(in, first, last, out);
}
__attribute__((target("avx2"))) std::size_t inside_avx2(std::span<const float> in, std::size_t first,
                                                        std::size_t last, std::int16_t* out) {
  return decimate_inside<8>(in, first, last, out);
}
std::size_t inside_base(std::span<const float> in, std::size_t first, std::size_t last, std::int16_t* out) {
  return decimate_inside<4>(in, first, last, out);
}

using Inside = std::size_t (*)(std::span<const float>, std::size_t, std::size_t, std::int16_t*);

std::vector<std::int16_t> decimate_with(std::span<const float> input, Inside inside);

Inside pick_inside() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return inside_avx512;
  if (__builtin_cpu_supports("avx2")) return inside_avx2;
  return inside_base;
}

}  // namespace

namespace {

Inside chosen_inside() {
  static const Inside inside = pick_inside();
  return inside;
}

}  // namespace

std::vector<std::int16_t> decimate(std::span<const float> input) { return decimate_with(input, chosen_inside()); }

std::vector<std::int16_t> decimate_lanes(std::span<const float> input, std::size_t lanes) {
  return decimate_with(input, lanes == 16 ? inside_avx512 : lanes == 8 ? inside_avx2 : inside_base);
}

namespace {

std::vector<std::int16_t> decimate_with(std::span<const float> input, Inside inside) {
  const std::size_t n = input.size();
  std::vector<std::int16_t> out((n + 2) / 3);
  // Outputs whose whole window lies inside the input: [first, last).
  const std::size_t first = std::min<std::size_t>(kHalf / 3, out.size());
  const std::size_t last = n >= kTapCount ? std::max(first, (n - kTapCount) / 3 + first + 1) : first;
  for (std::size_t i = 0; i < first; ++i) out[i] = decimate_at(input, i);
  std::size_t i = inside(input, first, last, out.data());
  for (; i < out.size(); ++i) out[i] = decimate_at(input, i);
  return out;
}

// One piece decimated as it is decoded, straight into its stretch of the track, so no piece is
// ever held whole at 48 kHz. Output j is the same sum as `decimate` gives over the piece's whole
// audio: its window is cut at the start and at the piece's final end. That end is known only once
// the stream is read (the last page's granule trims it), so an output is written early only when
// its window ends kHold samples before the newest one; a trim reaching further than that leaves
// `finish` false, and the piece is then rebuilt from its whole decoded audio.
class PieceSink {
 public:
  PieceSink(std::int16_t* out, std::size_t need, std::uint64_t max_kept)
      : out_(out), need_(need), max_kept_(max_kept) {
    if (need_ > 0) win_.reserve(kChunk + kHold + kMaxPacketSamples + kTapCount);
  }

  void expect(std::uint64_t) {}

  void take(std::span<const float> s) {
    taken_ += s.size();
    if (next_ >= need_) return;  // every output is written; only the count matters now
    win_.insert(win_.end(), s.begin(), s.end());
    if (win_.size() < kChunk + kHold) return;
    const std::uint64_t known = std::min(taken_, max_kept_);
    write_full(known > kHold ? known - kHold : 0);
    const std::uint64_t keep_from = first_read(next_);
    if (keep_from > base_) {
      const auto drop = static_cast<std::ptrdiff_t>(keep_from - base_);
      std::memmove(win_.data(), win_.data() + drop, (win_.size() - static_cast<std::size_t>(drop)) * sizeof(float));
      win_.resize(win_.size() - static_cast<std::size_t>(drop));
      base_ = keep_from;
    }
  }

  // The rest of the outputs, with the piece's audio `n` samples long; false when an output already
  // written read a sample past that end.
  bool finish(std::uint64_t n) {
    if (next_ > 0 && 3 * static_cast<std::uint64_t>(next_ - 1) + kHalf >= n) return false;
    if (next_ >= need_) return true;
    write_full(n);
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(need_, (n + 2) / 3));
    for (; next_ < last; ++next_) out_[next_] = cut_at(next_, n);
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 3 * 16'384;
  static constexpr std::size_t kHold = kMaxPacketSamples;
  static constexpr std::size_t kLeftCut = kHalf / 3;  // outputs whose window starts before the audio

  static std::uint64_t first_read(std::size_t j) { return j >= kLeftCut ? 3 * static_cast<std::uint64_t>(j) - kHalf : 0; }

  // Output j from the samples in hand, the window cut to [0, n): the definition's own loop.
  std::int16_t cut_at(std::size_t j, std::uint64_t n) const {
    const auto& t = taps();
    const std::uint64_t centre = 3 * static_cast<std::uint64_t>(j);
    const std::uint64_t lo = first_read(j);
    const std::uint64_t hi = std::min<std::uint64_t>(centre + kHalf, n - 1);
    float sum = 0.0f;
    for (std::uint64_t k = lo; k <= hi; ++k) sum += t[k + kHalf - centre] * win_[k - base_];
    return to_sample(sum);
  }

  // Every output still to write whose whole window lies in the first `bound` samples.
  void write_full(std::uint64_t bound) {
    const std::uint64_t full = bound > kTapCount - 1 ? (bound - kTapCount) / 3 + 1 : 0;
    const std::size_t stop = static_cast<std::size_t>(std::min<std::uint64_t>(need_, full));
    for (; next_ < std::min(stop, kLeftCut); ++next_) out_[next_] = cut_at(next_, bound);
    if (next_ >= stop) return;
    const std::uint64_t from = first_read(next_) - base_;
    const std::span<const float> in(win_.data() + from, 3 * (stop - next_ - 1) + kTapCount);
    next_ += chosen_inside()(in, 0, stop - next_, out_ + next_);
    for (; next_ < stop; ++next_) out_[next_] = cut_at(next_, bound);
  }

  std::int16_t* out_;
  std::size_t need_;
  std::uint64_t max_kept_;
  std::vector<float> win_;  // the piece's samples from `base_` on
  std::uint64_t base_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t next_ = 0;  // the first output not yet written
};

}  // namespace

std::expected<std::vector<std::int16_t>, TimelineError> build_track(std::span<const PieceRef> pieces,
                                                                    std::uint64_t length_ms,
                                                                    std::span<const Span> silences) {
  const TimelineError too_long{TimelineError::Kind::Length, std::to_string(length_ms)};
  if (!fits_in_memory(length_ms)) return std::unexpected(too_long);
  std::vector<const PieceRef*> order;
  for (const auto& p : pieces) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const PieceRef* a, const PieceRef* b) {
    return a->start_offset_ms != b->start_offset_ms ? a->start_offset_ms < b->start_offset_ms : a->n < b->n;
  });
  std::vector<std::int16_t> buf;
  try {
    buf.assign(length_ms * kSamplesPerMs, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_long);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PieceRef& p = *order[i];
    // A piece ends where the next one starts; the pieces' stretches never overlap.
    std::uint64_t end = sat_add(p.start_offset_ms, p.duration_ms);
    if (i + 1 < order.size() && order[i + 1]->start_offset_ms < end) end = order[i + 1]->start_offset_ms;
    const std::uint64_t capped = std::min(end, length_ms);
    const std::uint64_t limit = capped < p.start_offset_ms ? kDecodeSlackMs : capped - p.start_offset_ms + kDecodeSlackMs;
    const std::uint64_t from = sat_mul(p.start_offset_ms, kSamplesPerMs);
    const std::uint64_t to = std::min(sat_mul(end, kSamplesPerMs), static_cast<std::uint64_t>(buf.size()));
    std::int16_t* const out = from < to ? buf.data() + from : nullptr;
    const std::size_t need = from < to ? static_cast<std::size_t>(to - from) : 0;
    PieceSink sink(out, need, sat_mul(limit, kInRate));
    const auto kept = decode_file(p.path, limit, sink);
    if (!kept) return std::unexpected(kept.error());
    if (!sink.finish(*kept)) {
      auto decoded = decode_ogg_opus(p.path, limit);
      if (!decoded) return std::unexpected(decoded.error());
      const auto samples = decimate(*decoded);
      const std::size_t n = std::min(need, samples.size());
      std::copy_n(samples.begin(), n, out);
      // What the early outputs wrote past the true end goes back to silence.
      if (n < need) std::fill(out + n, out + need, 0);
    }
  }
  for (const auto& s : silences) {
    const std::uint64_t from = sat_mul(s.from_ms, kSamplesPerMs);
    const std::uint64_t to = std::min(sat_mul(s.to_ms, kSamplesPerMs), static_cast<std::uint64_t>(buf.size()));
    if (from < to) std::fill(buf.begin() + static_cast<std::ptrdiff_t>(from), buf.begin() + static_cast<std::ptrdiff_t>(to), 0);
  }
  return buf;
}

}  // namespace movrel_desktop_lib::transcribe::timeline

namespace movrel_desktop_lib::transcribe {

std::expected<std::vector<float>, std::string> read_sample(const std::filesystem::path& path) {
  auto decoded = timeline::decode_ogg_opus(path, std::nullopt);
  if (!decoded) return std::unexpected(decoded.error().message());
  const auto samples = timeline::decimate(*decoded);
  std::vector<float> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), [](std::int16_t s) { return s / 32768.0f; });
  return out;
}

}  // namespace movrel_desktop_lib::transcribe
