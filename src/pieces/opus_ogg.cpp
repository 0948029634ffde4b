#include "pieces/opus_ogg.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/crypto.hpp"

namespace movrel_desktop_lib::pieces::opus_ogg {

namespace {

void put_le16(std::vector<unsigned char>& v, std::uint16_t x) {
  v.push_back(static_cast<unsigned char>(x & 0xff));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
void put_le32(std::vector<unsigned char>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>((x >> (8 * i)) & 0xff));
}
void put_text(std::vector<unsigned char>& v, std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }

constexpr std::string_view kVendor = "Movrel";
constexpr std::string_view kEncoderTag = "ENCODER=movrel-desktop/0.1.0";
// Pages are ended only where we say so, never because libogg thinks they are full enough.
constexpr int kNoFillLimit = 1 << 30;

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

std::expected<Encoder, WriterError> make_encoder() {
  int err = OPUS_OK;
  Encoder enc(opus_encoder_create(static_cast<opus_int32>(kRateHz), 1, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !enc) return std::unexpected(opus_err("opus_encoder_create", err));
  return enc;
}

std::expected<std::uint16_t, WriterError> read_preskip(OpusEncoder* enc) {
  opus_int32 lookahead = 0;
  const int err = opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  if (err != OPUS_OK) return std::unexpected(opus_err("opus_encoder_ctl", err));
  return static_cast<std::uint16_t>(std::clamp<opus_int32>(lookahead, 0, 0xffff));
}

// The stream of one piece: hands out pages as they are ended.
class Pages {
 public:
  explicit Pages(std::uint32_t serial) { ogg_stream_init(&os_, static_cast<int>(serial)); }
  ~Pages() { ogg_stream_clear(&os_); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // Adds a packet; when it ends the page (or the stream), calls out(header, body) per page.
  template <class Out>
  bool packet(std::span<const unsigned char> data, std::int64_t granule, bool end_page, bool end_stream,
              Out&& out) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(data.data());
    p.bytes = static_cast<long>(data.size());
    p.b_o_s = packetno_ == 0 ? 1 : 0;
    p.e_o_s = end_stream ? 1 : 0;
    p.granulepos = granule;
    p.packetno = packetno_++;
    if (ogg_stream_packetin(&os_, &p) != 0) return false;
    if (!end_page && !end_stream) return true;
    ogg_page page;
    while (ogg_stream_flush_fill(&os_, &page, kNoFillLimit) != 0) {
      if (!out(std::span<const unsigned char>(page.header, static_cast<std::size_t>(page.header_len)),
               std::span<const unsigned char>(page.body, static_cast<std::size_t>(page.body_len)))) {
        return false;
      }
    }
    return true;
  }

 private:
  ogg_stream_state os_{};
  ogg_int64_t packetno_ = 0;
};

std::error_code errno_code() { return {errno, std::generic_category()}; }

}  // namespace

std::vector<unsigned char> opus_head(std::uint16_t preskip) {
  std::vector<unsigned char> v;
  v.reserve(19);
  put_text(v, "OpusHead");
  v.push_back(1);  // version
  v.push_back(1);  // channels
  put_le16(v, preskip);
  put_le32(v, kRateHz);
  put_le16(v, 0);  // output gain
  v.push_back(0);  // mapping family
  return v;
}

std::vector<unsigned char> opus_tags() {
  std::vector<unsigned char> v;
  v.reserve(54);
  put_text(v, "OpusTags");
  put_le32(v, static_cast<std::uint32_t>(kVendor.size()));
  put_text(v, kVendor);
  put_le32(v, 1);
  put_le32(v, static_cast<std::uint32_t>(kEncoderTag.size()));
  put_text(v, kEncoderTag);
  return v;
}

WriterError opus_err(const char* function, int code) {
  return WriterError::opus(fmt::format("{}: {}", function, opus_strerror(code)));
}

std::error_code sync_file(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  if (::fsync(fd) != 0) return errno_code();
  return {};
}

// ---- Sink ----

struct Sink::Hash {
  base::crypto::Sha256 sha;
};

Sink::Sink(int fd) : fd_(fd), hash_(std::make_unique<Hash>()) { buf_.reserve(kSinkBuffer); }

Sink::~Sink() = default;

Sink::Sink(Sink&& o) noexcept
    : fd_(std::move(o.fd_)), buf_(std::move(o.buf_)), count_(o.count_), hash_(std::move(o.hash_)) {}

std::expected<std::size_t, std::error_code> Sink::write(std::span<const unsigned char> bytes) {
  if (buf_.size() + bytes.size() > kSinkBuffer) {
    if (auto r = flush(); !r) return std::unexpected(r.error());
  }
  if (bytes.size() >= kSinkBuffer) {
    // Too big for the buffer: straight to the file, counting only what the file took.
    ssize_t n;
    do {
      n = ::write(fd_.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errno_code());
    const auto taken = static_cast<std::size_t>(n);
    hash_->sha.update(bytes.first(taken));
    count_ += taken;
    return taken;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  hash_->sha.update(bytes);
  count_ += bytes.size();
  return bytes.size();
}

std::expected<void, std::error_code> Sink::write_all(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(base::fs::write_zero());
    bytes = bytes.subspan(*n);
  }
  return {};
}

std::expected<void, std::error_code> Sink::flush() {
  if (buf_.empty()) return {};
  auto r = base::fs::write_all(fd_.get(), buf_);
  // What reached the file is gone from the buffer either way; a failed piece is not retried.
  buf_.clear();
  return r;
}

std::string Sink::finish_digest() {
  const auto digest = hash_->sha.finish();
  return base::crypto::base64(digest);
}

// ---- PieceFile ----

struct PieceFile::State {
  State(Sink sink, Encoder enc, std::uint32_t serial, std::uint32_t preskip)
      : sink(std::move(sink)), pages(serial), encoder(std::move(enc)), preskip(preskip), serial(serial) {
    frame.reserve(kFrameSamples);
  }

  Sink sink;
  Pages pages;
  std::vector<float> frame;
  std::optional<std::vector<unsigned char>> pending;
  std::optional<std::vector<unsigned char>> silence;
  Encoder encoder;
  std::uint64_t packets = 0;
  std::uint64_t samples = 0;
  std::uint64_t page_bytes = 0;
  std::uint64_t pages_since_sync = 0;
  std::uint32_t preskip = 0;
  std::uint32_t serial = 0;
  std::uint32_t silent_run = 0;
  std::uint64_t encoder_runs = 0;
  std::uint64_t syncs = 0;
  std::error_code write_error;
  bool frame_audio = false;    // `write` put samples into the frame
  bool pending_audio = false;  // the held-back packet carries audio
  bool page_audio = false;     // the page being filled carries audio

  // Writes ended pages into the sink; false with write_error set when the file refuses.
  bool put(std::span<const unsigned char> data, std::int64_t granule, bool end_page, bool end_stream) {
    return pages.packet(data, granule, end_page, end_stream,
                        [this](std::span<const unsigned char> h, std::span<const unsigned char> b) {
                          if (auto r = sink.write_all(h); !r) {
                            write_error = r.error();
                            return false;
                          }
                          if (auto r = sink.write_all(b); !r) {
                            write_error = r.error();
                            return false;
                          }
                          return true;
                        });
  }

  WriterError page_error() {
    if (!write_error) return WriterError::io(std::make_error_code(std::errc::not_enough_memory));
    return WriterError::io(write_error);
  }
};

PieceFile::PieceFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
PieceFile::PieceFile(PieceFile&&) noexcept = default;
PieceFile& PieceFile::operator=(PieceFile&&) noexcept = default;
PieceFile::~PieceFile() = default;

std::expected<PieceFile, WriterError> PieceFile::create(const std::filesystem::path& path, std::uint32_t serial,
                                                        std::uint32_t bitrate) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(WriterError::io(ec));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(WriterError::io(errno_code()));
  Sink sink(fd);

  auto enc = make_encoder();
  if (!enc) return std::unexpected(enc.error());
  OpusEncoder* e = enc->get();
  // In this order; the first refusal ends creation.
  int rc = opus_encoder_ctl(e, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate)));
  if (rc == OPUS_OK) rc = opus_encoder_ctl(e, OPUS_SET_VBR(1));
  if (rc == OPUS_OK) rc = opus_encoder_ctl(e, OPUS_SET_DTX(0));
  if (rc == OPUS_OK) rc = opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
  if (rc == OPUS_OK) rc = opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  if (rc == OPUS_OK) rc = opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(6));
  if (rc != OPUS_OK) return std::unexpected(opus_err("opus_encoder_ctl", rc));
  auto preskip = read_preskip(e);
  if (!preskip) return std::unexpected(preskip.error());

  auto s = std::make_unique<State>(std::move(sink), std::move(*enc), serial, *preskip);
  const auto head = opus_head(*preskip);
  const auto tags = opus_tags();
  if (!s->put(head, 0, true, false) || !s->put(tags, 0, true, false)) return std::unexpected(s->page_error());
  if (auto f = s->sink.flush(); !f) return std::unexpected(WriterError::io(f.error()));
  return PieceFile(std::move(s));
}

std::expected<void, WriterError> PieceFile::write(std::span<const float> samples) {
  State& s = *s_;
  while (!samples.empty()) {
    const std::size_t n = std::min(kFrameSamples - s.frame.size(), samples.size());
    s.frame.insert(s.frame.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    s.frame_audio = true;
    s.samples += n;
    samples = samples.subspan(n);
    if (s.frame.size() == kFrameSamples) {
      if (auto r = encode_frame(); !r) return r;
    }
  }
  return {};
}

std::expected<void, WriterError> PieceFile::write_silence(std::uint64_t n) {
  State& s = *s_;
  while (n > 0) {
    if (s.frame.empty() && n >= kFrameSamples && s.silent_run >= 3 && s.silence) {
      // What encode_frame would do with a frame of zeros, without building the frame.
      s.samples += kFrameSamples;
      n -= kFrameSamples;
      if (auto r = pass_on(*s.silence, false); !r) return r;
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kFrameSamples - s.frame.size(), n));
    s.frame.resize(s.frame.size() + k, 0.0f);
    s.samples += k;
    n -= k;
    if (s.frame.size() == kFrameSamples) {
      if (auto r = encode_frame(); !r) return r;
    }
  }
  return {};
}

std::expected<void, WriterError> PieceFile::encode_frame() {
  State& s = *s_;
  s.frame.resize(kFrameSamples, 0.0f);
  // -0.0 == 0.0 holds and NaN == 0.0 does not, which is what silence means here.
  const bool silent = std::all_of(s.frame.begin(), s.frame.end(), [](float x) { return x == 0.0f; });
  std::vector<unsigned char> packet;
  if (silent && s.silent_run >= 3 && s.silence) {
    packet = *s.silence;
  } else {
    packet.resize(kMaxPacketBytes);
    const opus_int32 n = opus_encode_float(s.encoder.get(), s.frame.data(), static_cast<int>(kFrameSamples),
                                           packet.data(), static_cast<opus_int32>(packet.size()));
    ++s.encoder_runs;
    if (n < 0) return std::unexpected(opus_err("opus_encode_float", n));
    packet.resize(static_cast<std::size_t>(n));
    if (silent) {
      if (s.silent_run < UINT32_MAX) ++s.silent_run;
      if (s.silent_run >= 3) s.silence = packet;
    } else {
      s.silent_run = 0;
      s.silence.reset();
    }
  }
  s.frame.clear();
  return pass_on(std::move(packet), std::exchange(s.frame_audio, false));
}

std::expected<void, WriterError> PieceFile::push_packet(std::vector<unsigned char> packet) {
  return pass_on(std::move(packet), true);
}

std::expected<void, WriterError> PieceFile::pass_on(std::vector<unsigned char> packet, bool audio) {
  State& s = *s_;
  std::optional<std::vector<unsigned char>> prev = std::exchange(s.pending, std::move(packet));
  const bool prev_audio = std::exchange(s.pending_audio, audio);
  if (!prev) return {};
  s.packets += 1;
  s.page_bytes += prev->size() + 2;
  s.page_audio = s.page_audio || prev_audio;
  const bool end_page = s.packets % kPacketsPerPage == 0;
  if (!s.put(*prev, static_cast<std::int64_t>(s.packets * kFrameSamples), end_page, false)) {
    return std::unexpected(s.page_error());
  }
  if (!end_page) return {};
  s.page_bytes = 0;
  // A page of silence alone waits in the buffer for the next page of audio or the close.
  if (!std::exchange(s.page_audio, false)) return {};
  if (auto f = s.sink.flush(); !f) return std::unexpected(WriterError::io(f.error()));
  if (++s.pages_since_sync >= kPagesPerSync) {
    if (auto ec = sync_file(s.sink.fd())) return std::unexpected(WriterError::io(ec));
    ++s.syncs;
    s.pages_since_sync = 0;
  }
  return {};
}

std::expected<FinishedPiece, WriterError> PieceFile::finish() && {
  State& s = *s_;
  const std::uint64_t target = std::max<std::uint64_t>(1, (s.samples + s.preskip + kFrameSamples - 1) / kFrameSamples);
  if (!s.frame.empty()) {
    if (auto r = encode_frame(); !r) return std::unexpected(r.error());
  }
  while (s.packets + (s.pending ? 1 : 0) < target) {
    s.frame.assign(kFrameSamples, 0.0f);
    if (auto r = encode_frame(); !r) return std::unexpected(r.error());
  }
  const std::vector<unsigned char> last = std::move(*s.pending);
  s.pending.reset();
  s.packets += 1;
  if (!s.put(last, static_cast<std::int64_t>(s.samples + s.preskip), true, true)) {
    return std::unexpected(s.page_error());
  }
  if (auto f = s.sink.flush(); !f) return std::unexpected(WriterError::io(f.error()));
  if (auto ec = sync_file(s.sink.fd())) return std::unexpected(WriterError::io(ec));
  ++s.syncs;
  FinishedPiece out{s.sink.finish_digest(), s.sink.count(), s.samples, s.syncs};
  s_.reset();  // closes the file
  return out;
}

std::uint64_t PieceFile::samples() const { return s_->samples; }
std::uint64_t PieceFile::packets() const { return s_->packets; }
std::uint64_t PieceFile::page_bytes() const { return s_->page_bytes; }
std::uint64_t PieceFile::bytes_written() const { return s_->sink.count(); }
std::optional<std::size_t> PieceFile::pending_len() const {
  if (!s_->pending) return std::nullopt;
  return s_->pending->size();
}
std::uint32_t PieceFile::preskip() const { return s_->preskip; }
std::uint32_t PieceFile::serial() const { return s_->serial; }
std::size_t PieceFile::frame_fill() const { return s_->frame.size(); }
std::uint64_t PieceFile::encoder_runs() const { return s_->encoder_runs; }
std::uint64_t PieceFile::syncs() const { return s_->syncs; }

std::expected<std::vector<unsigned char>, WriterError> silent_piece(std::uint32_t serial) {
  auto enc = make_encoder();
  if (!enc) return std::unexpected(enc.error());
  if (int rc = opus_encoder_ctl(enc->get(), OPUS_SET_BITRATE(28000)); rc != OPUS_OK) {
    return std::unexpected(opus_err("opus_encoder_ctl", rc));
  }
  if (int rc = opus_encoder_ctl(enc->get(), OPUS_SET_DTX(0)); rc != OPUS_OK) {
    return std::unexpected(opus_err("opus_encoder_ctl", rc));
  }
  auto preskip = read_preskip(enc->get());
  if (!preskip) return std::unexpected(preskip.error());

  const std::vector<float> zeros(kFrameSamples, 0.0f);
  std::vector<unsigned char> p[2];
  for (auto& packet : p) {
    packet.resize(kMaxPacketBytes);
    const opus_int32 n = opus_encode_float(enc->get(), zeros.data(), static_cast<int>(kFrameSamples),
                                           packet.data(), static_cast<opus_int32>(packet.size()));
    if (n < 0) return std::unexpected(opus_err("opus_encode_float", n));
    packet.resize(static_cast<std::size_t>(n));
  }

  std::vector<unsigned char> out;
  auto append = [&out](std::span<const unsigned char> h, std::span<const unsigned char> b) {
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), b.begin(), b.end());
    return true;
  };
  Pages pages(serial);
  const bool ok = pages.packet(opus_head(*preskip), 0, true, false, append) &&
                  pages.packet(opus_tags(), 0, true, false, append) &&
                  pages.packet(p[0], static_cast<std::int64_t>(kFrameSamples), false, false, append) &&
                  pages.packet(p[1], static_cast<std::int64_t>(*preskip + kFrameSamples), true, true, append);
  if (!ok) return std::unexpected(WriterError::io(std::make_error_code(std::errc::not_enough_memory)));
  return out;
}

}  // namespace movrel_desktop_lib::pieces::opus_ogg
