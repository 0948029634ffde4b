#include "pieces/writer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/log.hpp"

namespace movrel_desktop_lib::pieces::writer {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::pieces::writer";
constexpr std::size_t kStep = 48'000;  // most samples moved per step while the lock is held
constexpr std::uint64_t kLongJumpMs = 600'000;
constexpr std::uint64_t kPageHeaderMax = 282;  // 27 header bytes and 255 lacing values
constexpr std::uint32_t kSerialMask = 0x4D4F5652;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t ms_to_pos(std::uint64_t ms) { return ms > kU64Max / 48 ? kU64Max : ms * 48; }
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::optional<std::uint32_t> piece_number(std::string_view name) {
  if (!name.ends_with(".opus")) return std::nullopt;
  name.remove_suffix(5);
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

}  // namespace

std::uint32_t next_free_n(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::optional<std::uint32_t> largest;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto n = piece_number(it->path().filename().native());
    if (n && (!largest || *n > *largest)) largest = n;
  }
  if (!largest) return 0;
  return *largest == std::numeric_limits<std::uint32_t>::max() ? *largest : *largest + 1;
}

TrackState::TrackState(Track t, align::ResamplerFactory factory)
    : aligner(std::move(factory)), gate(t == Track::Mic), track(t) {}

std::expected<MeetingWriter, WriterError> MeetingWriter::new_continuing(const std::filesystem::path& folder,
                                                                        const std::vector<Track>& tracks,
                                                                        std::uint64_t meeting_start_ms, Limits limits,
                                                                        std::uint32_t min_n,
                                                                        align::ResamplerFactory factory) {
  MeetingWriter w;
  w.folder_ = folder;
  w.limits_ = limits;
  if (w.limits_.piece_ms == 0) w.limits_.piece_ms = 1;
  w.meeting_start_ms_ = meeting_start_ms;
  std::uint32_t next = min_n;
  for (Track t : tracks) {
    if (w.track_state(t) != nullptr) continue;
    const auto dir = folder / track_str(t);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(WriterError::io(ec));
    next = std::max(next, next_free_n(dir));
    w.tracks_.emplace_back(t, factory);
  }
  if (w.tracks_.empty()) return std::unexpected(WriterError::no_track());
  for (auto& ts : w.tracks_) ts.next_n = next;
  return w;
}

TrackState* MeetingWriter::track_state(Track t) {
  for (auto& ts : tracks_) {
    if (ts.track == t) return &ts;
  }
  return nullptr;
}

WriterError MeetingWriter::record_failure(const WriterError& e, Closed& closed) {
  failure_ = e.repeat();
  closed_before_failure_.insert(closed_before_failure_.end(), std::make_move_iterator(closed.begin()),
                                std::make_move_iterator(closed.end()));
  closed.clear();
  return e.repeat();
}

std::expected<Closed, WriterError> MeetingWriter::push(const PcmChunk& chunk) {
  if (failure_) return std::unexpected(failure_->repeat());
  TrackState* ts = track_state(chunk.track);
  if (stopped_ || ts == nullptr) return Closed{};

  Closed closed;
  const std::int64_t offset_ms =
      chunk.start_ms >= meeting_start_ms_
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.start_ms - meeting_start_ms_, INT64_MAX))
          : -static_cast<std::int64_t>(std::min<std::uint64_t>(meeting_start_ms_ - chunk.start_ms, INT64_MAX));

  if (auto r = cut_at_a_long_jump(offset_ms, closed); !r) return std::unexpected(record_failure(r.error(), closed));

  auto parts = ts->aligner.push(chunk.samples, chunk.rate_hz, offset_ms);
  if (!parts) {
    if (parts.error().kind() == WriterError::Kind::UnsupportedRate) {
      if (std::find(warned_rates_.begin(), warned_rates_.end(), chunk.rate_hz) == warned_rates_.end()) {
        warned_rates_.push_back(chunk.rate_hz);
        base::log::warn(kTarget, "{}: chunks at {} Hz are dropped (unsupported sample rate)",
                        track_display(chunk.track), chunk.rate_hz);
      }
      return closed;
    }
    return std::unexpected(record_failure(parts.error(), closed));
  }

  started_ = true;
  for (auto& part : *parts) {
    std::expected<void, WriterError> r;
    if (auto* s = std::get_if<align::Samples>(&part)) {
      r = feed(*ts, s->samples, closed);
    } else {
      r = feed_silence(*ts, static_cast<std::uint64_t>(std::get<align::Gap>(part).samples), closed);
    }
    if (!r) return std::unexpected(record_failure(r.error(), closed));
  }
  if (auto r = check_size(closed); !r) return std::unexpected(record_failure(r.error(), closed));
  return closed;
}

std::expected<void, WriterError> MeetingWriter::cut_at_a_long_jump(std::int64_t offset_ms, Closed& closed) {
  if (offset_ms <= 0 || !started_) return {};
  std::uint64_t e = 0;
  for (const auto& ts : tracks_) e = std::max(e, ts.aligner.expected_position());
  const auto offset = static_cast<std::uint64_t>(offset_ms);
  if (offset <= e / 48 + kLongJumpMs) return {};

  if (auto r = end_all(e, closed); !r) return r;
  stopped_ = true;
  std::uint64_t w = 0;
  for (const auto& ts : tracks_) w = std::max(w, ts.written);
  resume_at(offset);
  skipped_.emplace_back(std::min(ceil_div(w, 48), offset), offset);
  return {};
}

std::expected<void, WriterError> MeetingWriter::feed(TrackState& ts, std::span<const float> samples,
                                                     Closed& closed) {
  while (!samples.empty()) {
    const std::size_t n = std::min(kStep, samples.size());
    ts.gate.held.push_back(samples.first(n));
    ts.gate.fed += n;
    samples = samples.subspan(n);
    if (auto r = drain(ts, closed); !r) return r;
  }
  return {};
}

std::expected<void, WriterError> MeetingWriter::feed_silence(TrackState& ts, std::uint64_t n, Closed& closed) {
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, n));
    ts.gate.held.push_zeros(k);
    ts.gate.fed += k;
    n -= k;
    if (auto r = drain(ts, closed); !r) return r;
  }
  return {};
}

std::expected<void, WriterError> MeetingWriter::drain(TrackState& ts, Closed& closed) {
  gate::Gate& g = ts.gate;
  if (g.hold_until && !g.flushing) {
    if (g.fed < *g.hold_until) return {};
    g.hold_until.reset();
  }
  const std::uint64_t hold = g.flushing ? 0 : gate::kHoldBack;
  while (g.held.size() > hold) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(g.held.size() - hold, kStep));
    g.held.pop_front(n, block_);
    const std::uint64_t p = g.taken;
    g.taken += n;
    g.apply(block_, p);
    if (auto r = write_taken(ts, block_, 0, closed); !r) return r;
  }
  if (!g.flushing || g.owed == 0) return {};
  // Owed silence stands for a stretch in which the track received nothing: pause and mute spans
  // leave it silent, so it goes straight into the pieces, hours of it in one pass.
  const std::uint64_t owed = std::exchange(g.owed, 0);
  g.fed += owed;
  g.taken += owed;
  return write_taken(ts, {}, owed, closed);
}

std::uint64_t MeetingWriter::limit_of(const TrackState& ts) const {
  const std::uint64_t start = ts.open->start;
  const std::uint64_t step = ms_to_pos(limits_.piece_ms);
  std::uint64_t grid;
  if (start < origin_) {
    grid = origin_;
  } else {
    const std::uint64_t k = (start - origin_) / step + 1;
    grid = (k > (kU64Max - origin_) / step) ? kU64Max : origin_ + k * step;
  }
  const auto cut = std::upper_bound(cut_points_.begin(), cut_points_.end(), start);
  return cut != cut_points_.end() ? std::min(grid, *cut) : grid;
}

std::expected<void, WriterError> MeetingWriter::write_taken(TrackState& ts, std::span<const float> samples,
                                                            std::uint64_t silence, Closed& closed) {
  std::uint64_t left = samples.empty() ? silence : samples.size();
  while (left > 0) {
    if (!ts.open) {
      const std::uint32_t n = ts.next_n;
      const auto path = folder_ / track_str(ts.track) / piece_file_name(n);
      const std::uint32_t serial = (n * 2u + static_cast<std::uint32_t>(ts.track)) ^ kSerialMask;
      auto file = opus_ogg::PieceFile::create(path, serial, limits_.bitrate);
      if (!file) return std::unexpected(file.error());
      if (ts.next_n < std::numeric_limits<std::uint32_t>::max()) ts.next_n = n + 1;
      ts.open.emplace(OpenPiece{std::move(*file), path, ts.written, n});
    }
    const std::uint64_t limit = limit_of(ts);
    if (ts.written >= limit) {
      if (auto r = close_open(ts, closed); !r) return r;
      continue;
    }
    const std::uint64_t k = std::min(limit - ts.written, left);
    if (samples.empty()) {
      if (auto r = ts.open->file.write_silence(k); !r) return r;
    } else {
      if (auto r = ts.open->file.write(samples.first(static_cast<std::size_t>(k))); !r) return r;
      samples = samples.subspan(static_cast<std::size_t>(k));
    }
    ts.written += k;
    left -= k;
  }
  if (ts.open && ts.written >= limit_of(ts)) return close_open(ts, closed);
  return {};
}

std::expected<void, WriterError> MeetingWriter::close_open(TrackState& ts, Closed& closed) {
  if (!ts.open) return {};
  OpenPiece piece = std::move(*ts.open);
  ts.open.reset();
  const std::uint64_t syncs_before = piece.file.syncs();
  auto done = std::move(piece.file).finish();
  if (!done) {
    closed_syncs_ += syncs_before;
    return std::unexpected(done.error());
  }
  closed_syncs_ += done->syncs;
  closed.push_back(ClosedPiece{piece.path, std::move(done->sha256), done->bytes, piece.start / 48,
                               done->samples / 48, piece.n, ts.track});
  return {};
}

std::uint64_t MeetingWriter::syncs() const {
  std::uint64_t n = closed_syncs_;
  for (const auto& ts : tracks_) {
    if (ts.open) n += ts.open->file.syncs();
  }
  return n;
}

std::expected<void, WriterError> MeetingWriter::check_size(Closed& closed) {
  const std::uint64_t threshold =
      std::max<std::uint64_t>(limits_.max_bytes >= 65'536 ? limits_.max_bytes - 65'536 : 0, 16'384);
  for (const auto& ts : tracks_) {
    if (!ts.open) continue;
    const auto& f = ts.open->file;
    const std::uint64_t estimate =
        f.bytes_written() + f.page_bytes() + kPageHeaderMax + (f.pending_len() ? *f.pending_len() + 2 : 0);
    if (estimate < threshold) continue;
    if (std::upper_bound(cut_points_.begin(), cut_points_.end(), ts.open->start) != cut_points_.end()) continue;
    std::uint64_t furthest = 0;
    for (const auto& other : tracks_) furthest = std::max(furthest, other.written);
    const std::uint64_t at = ceil_div(furthest, 48) * 48;
    cut_points_.insert(std::upper_bound(cut_points_.begin(), cut_points_.end(), at), at);
    break;
  }
  for (auto& ts : tracks_) {
    if (ts.open && ts.written >= limit_of(ts)) {
      if (auto r = close_open(ts, closed); !r) return r;
    }
  }
  std::uint64_t lowest = kU64Max;
  for (const auto& ts : tracks_) lowest = std::min(lowest, ts.open ? ts.open->start : ts.written);
  std::erase_if(cut_points_, [lowest](std::uint64_t c) { return c <= lowest; });
  return {};
}

std::expected<void, WriterError> MeetingWriter::end_all(std::uint64_t end, Closed& closed) {
  if (stopped_) return {};
  for (const auto& ts : tracks_) end = std::max(end, ts.gate.taken);
  std::vector<float> tail;
  for (auto& ts : tracks_) {
    tail.clear();
    ts.aligner.close_segment(tail);
    if (auto r = feed(ts, tail, closed); !r) return r;
    gate::Gate& g = ts.gate;
    const std::uint64_t track_end = std::max(end, g.taken);
    if (g.fed > track_end) {
      g.held.drop_back(static_cast<std::size_t>(std::min<std::uint64_t>(g.fed - track_end, g.held.size())));
      g.fed = track_end;
    }
    g.owed = track_end - g.fed;
    g.flushing = true;
    if (auto r = drain(ts, closed); !r) return r;
    if (auto r = close_open(ts, closed); !r) return r;
  }
  cut_points_.clear();
  return {};
}

std::expected<Closed, WriterError> MeetingWriter::cut(std::uint64_t t_ms) {
  if (failure_) return std::unexpected(failure_->repeat());
  Closed closed;
  if (auto r = end_all(ms_to_pos(t_ms), closed); !r) return std::unexpected(record_failure(r.error(), closed));
  if (!stopped_) {
    std::uint64_t w = 0;
    for (const auto& ts : tracks_) w = std::max(w, ts.written);
    stopped_at_ = ceil_div(w, 48);
    stopped_ = true;
  }
  return closed;
}

void MeetingWriter::resume_at(std::uint64_t t_ms) {
  if (!stopped_ && started_) {
    base::log::warn(kTarget, "resume_at({}) without a cut: ignored", t_ms);
    return;
  }
  const std::uint64_t pos = ms_to_pos(t_ms);
  for (auto& ts : tracks_) {
    ts.aligner.reset(pos);
    ts.gate.held.clear();
    ts.gate.fed = ts.gate.taken = ts.written = pos;
    ts.gate.owed = 0;
    ts.gate.hold_until.reset();
    ts.gate.flushing = false;
  }
  origin_ = pos;
  cut_points_.clear();
  stopped_ = false;
  stopped_at_.reset();
}

void MeetingWriter::set_paused(std::uint64_t t_ms, bool begins) {
  const std::uint64_t pos = ms_to_pos(t_ms);
  for (auto& ts : tracks_) {
    auto& spans = ts.gate.pause_spans;
    const bool open = !spans.empty() && !spans.back().end;
    if (begins && !open) spans.push_back(gate::Span{pos, std::nullopt});
    if (!begins && open) spans.back().end = std::max(spans.back().start, pos);
  }
}

void MeetingWriter::set_mute_spans(const std::vector<MuteSpan>& spans) {
  std::vector<gate::Span> converted;
  converted.reserve(spans.size());
  for (const auto& s : spans) {
    converted.push_back(gate::Span{ms_to_pos(s.start_ms), s.end_ms ? std::optional(ms_to_pos(*s.end_ms)) : std::nullopt});
  }
  auto merged = gate::merge_mute_spans(std::move(converted));
  for (auto& ts : tracks_) {
    if (ts.gate.gated) ts.gate.mute_spans = merged;
  }
}

void MeetingWriter::hold_for_mute(std::uint64_t until_ms) {
  for (auto& ts : tracks_) {
    if (ts.gate.gated) ts.gate.hold_until = ms_to_pos(until_ms);
  }
}

void MeetingWriter::mute_known() {
  for (auto& ts : tracks_) ts.gate.hold_until.reset();
}

std::expected<Closed, WriterError> MeetingWriter::finish(std::uint64_t t_ms) && {
  Closed closed;
  if (!failure_) {
    if (auto r = end_all(ms_to_pos(t_ms), closed); !r) (void)record_failure(r.error(), closed);
  }
  if (!failure_) return closed;
  Closed all = std::move(closed_before_failure_);
  all.insert(all.end(), std::make_move_iterator(closed.begin()), std::make_move_iterator(closed.end()));
  for (auto& ts : tracks_) {
    Closed late;
    if (close_open(ts, late)) all.insert(all.end(), late.begin(), late.end());
  }
  return std::unexpected(WriterError::failed(failure_->message(), std::move(all)));
}

}  // namespace movrel_desktop_lib::pieces::writer
