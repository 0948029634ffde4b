// Start-up recovery: the folders on disk and the queue's journal brought back into agreement.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "pieces/recover.hpp"
#include "session/controller/controller.hpp"

namespace movrel_desktop_lib::session::controller {

namespace {

namespace fs = std::filesystem;
namespace log = base::log;

std::optional<std::uint32_t> piece_number(std::string_view name) {
  constexpr std::string_view kExt = ".opus";
  if (name.size() <= kExt.size() || !name.ends_with(kExt)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kExt.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Where the stored pieces end: the largest start + duration, 0 without pieces.
std::uint64_t stored_end(const RecordingFacts& facts) {
  std::uint64_t e = 0;
  for (const auto& p : facts.pieces) e = std::max(e, machine::plus_ms(p.start_offset_ms, p.duration_ms));
  return e;
}

// Beside the piece as "0003.opus.corrupt-20270115T080000123Z", as other damaged files are kept:
// its number then counts as missing, while its bytes stay for a look. False when it stays in place.
bool set_lost_piece_aside(const fs::path& file, clock::WallTime now) {
  const std::string name = base::fs::set_aside_name(file.filename().string(), now);
  std::error_code ec;
  fs::rename(file, file.parent_path() / name, ec);
  if (ec) {
    log::error(kTarget, "a piece file without its first page could not be set aside: {}", ec.message());
    return false;
  }
  log::warn(kTarget, "a piece file lost its first page: set aside as {}", name);
  return true;
}

void take_queue_pieces(RecordingFacts& facts, const std::vector<queue::PieceInfo>& queued) {
  for (const auto& q : queued) facts.add_piece({q.track, q.n, q.start_offset_ms, q.duration_ms});
}

bool queue_has(const std::vector<queue::PieceInfo>& queued, pieces::Track t, std::uint32_t n) {
  return std::ranges::any_of(queued, [&](const queue::PieceInfo& q) { return q.track == t && q.n == n; });
}

}  // namespace

std::vector<std::uint32_t> piece_numbers(const fs::path& folder) {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = piece_number(it->path().filename().string())) out.push_back(*n);
  }
  return out;
}

bool Controller::recover_open_pieces(RecordingFacts& facts) {
  if (!queue::check_local_id(facts.local_id)) return false;
  bool refused = false;
  // Only the journal's refusals pass: the others would refuse the same file again.
  const auto note = [&](const queue::QueueError& e) { refused = refused || e.kind == queue::QueueError::Kind::Journal; };
  const fs::path dir = root_ / facts.local_id;
  const auto queued = queue_->pieces(facts.local_id);
  for (const auto track : pieces::kTracks) {
    if (!facts.has_track(track)) continue;
    const fs::path folder = dir / pieces::track_str(track);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    auto numbers = piece_numbers(folder);
    std::ranges::sort(numbers);
    for (const auto n : numbers) {
      if (queue_has(queued, track, n)) continue;
      if (n == kLastPieceNumber) {
        log::warn(kTarget, "a piece file's number leaves no room for another: left alone");
        continue;
      }
      const fs::path file = folder / pieces::piece_file_name(n);
      auto repaired = pieces::recover::recover_partial(file);
      if (!repaired) {
        log::error(kTarget, "a piece could not be recovered: {}", repaired.error().message());
        continue;
      }
      if (!*repaired) {
        // A first page lost to a crash is the one case where the file stands in the way of the
        // silent piece its number would get if the file were missing.
        const auto lost = pieces::recover::lost_first_page(file);
        if (!lost || !*lost || !set_lost_piece_aside(file, clock_->wall())) {
          log::warn(kTarget, "a piece file is not an Ogg stream: left alone");
        }
        continue;
      }
      std::uint64_t start = 0;
      const auto known = std::ranges::find_if(facts.pieces, [&](const meta::PieceFact& p) { return p.track == track && p.n == n; });
      if (known != facts.pieces.end()) {
        start = known->start_offset_ms;
      } else {
        for (const auto& p : facts.pieces)
          if (p.track == track) start = std::max(start, machine::plus_ms(p.start_offset_ms, p.duration_ms));
        for (const auto& g : facts.gaps) start = std::max(start, g.to_ms);
      }
      const pieces::ClosedPiece piece{file, (*repaired)->sha256, (*repaired)->bytes, start, (*repaired)->duration_ms, n, track};
      if (auto r = queue_->add_piece(facts.local_id, piece); !r) {
        log::error(kTarget, "a recovered piece could not be queued: {}", r.error().message());
        note(r.error());
        continue;
      }
      facts.add_piece({track, n, start, piece.duration_ms});
    }
  }

  if (facts.tracks.size() < 2) return refused;
  const auto now = queue_->pieces(facts.local_id);
  // Only the numbers present can lack a partner: a stray file with a huge number must not turn
  // this into a walk over every number below it.
  std::vector<std::uint32_t> present;
  for (const auto& q : now) present.push_back(q.n);
  std::ranges::sort(present);
  const auto [dup_from, dup_to] = std::ranges::unique(present);
  present.erase(dup_from, dup_to);
  for (const auto n : present) {
    for (const auto track : facts.tracks) {
      if (queue_has(now, track, n)) continue;
      const auto other = std::ranges::find_if(now, [&](const queue::PieceInfo& q) { return q.n == n && q.track != track; });
      if (other == now.end()) continue;
      const fs::path file = dir / pieces::track_str(track) / pieces::piece_file_name(n);
      std::error_code ec;
      if (fs::exists(file, ec) || ec) continue;
      auto silent = pieces::recover::write_silent_piece(file);
      if (!silent) {
        log::error(kTarget, "a silent piece could not be written: {}", silent.error().message());
        continue;
      }
      const pieces::ClosedPiece piece{file, silent->sha256, silent->bytes, other->start_offset_ms, silent->duration_ms, n, track};
      if (auto r = queue_->add_piece(facts.local_id, piece); !r) {
        log::error(kTarget, "a silent piece could not be queued: {}", r.error().message());
        note(r.error());
        continue;
      }
      facts.add_piece({track, n, piece.start_offset_ms, piece.duration_ms});
    }
  }
  return refused;
}

void Controller::launch() {
  const auto held = [&](std::string_view id) { return find_recording(id) != nullptr; };
  std::vector<fs::path> folders;
  std::vector<std::string> discarded;
  std::vector<RecordingFacts> on_disk;
  std::vector<RecordingFacts> journal_only;

  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code is_dir_ec;
      if (it->is_directory(is_dir_ec)) folders.push_back(it->path());
    }
  }
  // The user's discards come first: such a meeting is never finished, entered or handed over.
  for (const auto& folder : folders) {
    std::string id = folder.filename().string();
    std::error_code marker_ec;
    if (!queue::check_local_id(id) || !fs::exists(folder / kDiscardedFile, marker_ec)) continue;
    if (settle_discard(id)) {
      log::info(kTarget, "a discard the queue had refused before the restart is queued now");
    } else if (std::ranges::find(discards_owed_, id) == discards_owed_.end()) {
      discards_owed_.push_back(id);
    }
    discarded.push_back(std::move(id));
  }
  const auto was_discarded = [&](std::string_view id) { return std::ranges::find(discarded, id) != discarded.end(); };

  for (const auto& folder : folders) {
    if (was_discarded(folder.filename().string())) continue;
    auto facts = meta::read_facts(folder / meta::kFactsFile);
    if (!facts || held(facts->local_id)) continue;
    if (folder.filename() != fs::path(facts->local_id)) {
      log::error(kTarget, "a facts file sits in another meeting's folder: ignored");
      continue;
    }
    if (auto info = queue_->meeting_info(facts->local_id)) {
      if (info->state != queue::db::MeetingState::Recording) {
        meta::remove_facts(root_, facts->local_id);
        continue;
      }
    } else if (auto r = queue_->add_meeting({facts->local_id, facts->account_user_id, meta::create_request(*facts)}); !r) {
      log::error(kTarget, "a meeting could not be queued again: {}", r.error().message());
      continue;
    }
    on_disk.push_back(std::move(*facts));
  }

  for (const auto& id : queue_->meetings()) {
    if (held(id) || was_discarded(id) ||
        std::ranges::any_of(on_disk, [&](const RecordingFacts& f) { return f.local_id == id; }))
      continue;
    // Journal ids name folders later on; only a plain name is taken.
    if (!queue::check_local_id(id)) continue;
    const auto info = queue_->meeting_info(id);
    if (!info || info->state != queue::db::MeetingState::Recording) continue;
    const auto create = queue_->create_request(id);
    if (!create) {
      log::error(kTarget, "a meeting's create body could not be read from the journal");
      continue;
    }
    log::warn(kTarget, "a meeting has no usable facts: finished from the journal");
    journal_only.push_back(RecordingFacts::from_journal(id, info->account_user_id, *create, info->private_pending, {}));
  }

  for (auto* list : {&on_disk, &journal_only})
    for (auto& f : *list) take_queue_pieces(f, queue_->pieces(f.local_id));

  meta::sort_by_start(on_disk);
  std::optional<RecordingFacts> hand_over;
  if (!on_disk.empty()) {
    hand_over = std::move(on_disk.back());
    on_disk.pop_back();
  }
  for (auto* list : {&on_disk, &journal_only}) {
    for (auto& f : *list) {
      // Pieces the journal refuses hold the finish back, as at the end of a recording: stored
      // first, it would close the meeting to their files. The finish's end follows the pieces in.
      const bool refused = recover_open_pieces(f);
      complete(f, stored_end(f), refused);
    }
  }
  if (!hand_over) return;
  recover_open_pieces(*hand_over);
  const machine::UnfinishedMeeting meeting{hand_over->local_id, stored_end(*hand_over)};
  session_.staged = std::move(*hand_over);
  handle(SessionEvent::Unfinished{meeting});
}

}  // namespace movrel_desktop_lib::session::controller
