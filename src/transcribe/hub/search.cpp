// The search for other applications' models as the hub runs it: at most one search thread at a
// time, a wider search queued behind a narrower one, progress shown at most every 250 ms, and the
// digest cache merged back under its own lock so entries the model check added meanwhile survive.
#include "base/log.hpp"
#include "transcribe/found/hash_cache.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

constexpr std::uint64_t kSearchNoticeMs = 250;

bool usable(const found::FoundModel& m) {
  if (m.reason || !m.serves) return false;
  return m.format == found::classify::Format::WhisperCpp ? m.catalogue.has_value() : m.sha256.has_value();
}

}  // namespace

bool Transcriber::begin_look(bool everywhere) {
  if (everywhere) {
    std::lock_guard lock(mu_);
    inner_.consent = 0;
  }
  settle_found(everywhere ? 0 : found::kKeepOut);
  {
    std::lock_guard lock(mu_);
    Inner& in = inner_;
    if (const auto* looking = std::get_if<SearchLooking>(&in.search)) {
      if (everywhere && !looking->everywhere) in.search_wider = true;
      return false;
    }
    if (const auto* done = std::get_if<SearchDone>(&in.search); done && !everywhere && done->search.everywhere) {
      return false;
    }
    in.search_before = std::exchange(in.search, SearchLooking{std::nullopt, everywhere});
    in.search_stop = false;
  }
  changed();
  return true;
}

void Transcriber::look_not_started() {
  {
    std::lock_guard lock(mu_);
    Inner& in = inner_;
    // Left at looking, no later search could ever start.
    if (std::holds_alternative<SearchLooking>(in.search)) in.search = std::exchange(in.search_before, SearchNever{});
    in.search_wider = false;
    in.search_stop = false;
  }
  changed();
}

bool Transcriber::search_stopping() {
  std::lock_guard lock(mu_);
  return inner_.quitting || inner_.search_stop || !inner_.recording.empty();
}

void Transcriber::run_look(bool everywhere) {
  const std::filesystem::path cache_file = folder_ / "found-models.json";
  bool scope = everywhere;
  while (true) {
    found::HashCache cache;
    {
      std::lock_guard lock(cache_m_);
      cache = found::HashCache::load(cache_file);
    }
    const found::fs::StopTest stop = [this] { return search_stopping(); };
    const auto progress = [this, scope](const found::Checking& checking) {
      const std::uint64_t now = clock_->mono_ms();
      {
        std::lock_guard lock(mu_);
        inner_.search = SearchLooking{checking, scope};
        const std::uint64_t since = now > inner_.search_notice_ms ? now - inner_.search_notice_ms : 0;
        if (since < kSearchNoticeMs && checking.received != checking.total) return;
        inner_.search_notice_ms = now;
      }
      changed();
    };
    found::Search result;
    result.everywhere = scope;
    // The thread's boundary: whatever escapes the walk ends this search as stopped, never as looking.
    try {
      if (finder_) result = finder_->look(*clock_, scope, cache, stop, progress);
    } catch (const std::exception& e) {
      base::log::error(kLog, "the model search failed: {}", e.what());
      result.stopped = true;
    }
    {
      std::lock_guard lock(cache_m_);
      found::HashCache merged = found::HashCache::load(cache_file);
      for (const auto& e : cache.entries) merged.put(e.path, e.bytes, e.modified_ms, e.sha256);
      merged.save(cache_file);
    }
    const auto usable_count = std::ranges::count_if(result.models, usable);
    base::log::info(kLog, "found {} speech models on this computer ({} usable)", result.models.size(), usable_count);
    bool again = false;
    {
      std::lock_guard lock(mu_);
      Inner& in = inner_;
      in.search = SearchDone{std::move(result)};
      if (in.search_wider) {
        in.search_wider = false;
        if (!in.quitting) {
          in.search = SearchLooking{std::nullopt, true};
          in.search_stop = false;
          again = true;
        }
      }
    }
    changed();
    if (!again) return;
    scope = true;
  }
}

void Transcriber::cancel_search() {
  std::lock_guard lock(mu_);
  if (!std::holds_alternative<SearchLooking>(inner_.search)) return;
  inner_.search_wider = false;
  inner_.search_stop = true;
}

void Transcriber::cancel_download() {
  std::lock_guard lock(mu_);
  if (inner_.download_cancel) inner_.download_cancel->store(true);
}

}  // namespace movrel_desktop_lib::transcribe
