// One search for other applications' models: every root walked within its limits, whisper.cpp
// files checked against the catalogue by digest, and the result sorted for the user.
#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/found/hash_cache.hpp"
#include "transcribe/found/walk.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

constexpr std::string_view kLookLog = "movrel_desktop_lib::transcribe::found";

int sort_key(const FoundModel& m) {
  if (m.catalogue) return m.variant == "q5_0" ? 0 : 1;
  if (m.reason || !m.serves) return 3;
  return m.format != classify::Format::WhisperCpp && m.sha256 ? 2 : 3;
}

}  // namespace

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::text::ascii_lower(a) == base::text::ascii_lower(b);
}

std::optional<std::string> Finder::app_of(std::span<const std::pair<std::string_view, std::string_view>> apps,
                                          std::map<std::string, bool, std::less<>>& bundles) const {
  const auto installed = [&](std::string_view bundle) {
    if (const auto it = bundles.find(bundle); it != bundles.end()) return it->second;
    bool there = false;
    for (const fs::Path& folder : env_.apps) {
      const auto real = access::resolve(*this, folder / std::string(bundle), kKeepOut);
      if (!real) continue;
      const auto st = files_->stat(real->path);
      if (st && st->is_dir) {
        there = true;
        break;
      }
    }
    bundles.emplace(std::string(bundle), there);
    return there;
  };
  std::optional<std::string> first;
  for (const auto& [app, bundle] : apps) {
    if (!installed(bundle)) continue;
    if (first) return std::nullopt;
    first = std::string(app);
  }
  return first;
}

Search Finder::look(const clock::Clock& clock, bool everywhere, HashCache& cache, const fs::StopTest& stop,
                    const std::function<void(const Checking&)>& progress) const {
  Search out;
  out.everywhere = everywhere;
  std::vector<fs::Path> excluded;
  if (own_models_) {
    excluded.push_back(*own_models_);
    if (const auto real = access::resolve(*this, *own_models_, kKeepOut)) excluded.push_back(real->path);
  }
  const std::uint8_t access = everywhere ? 0 : kKeepOut;
  std::vector<fs::Path> denied;
  const auto deny = [&](const fs::Path& p) { denied.push_back(places::protected_area(env_, p).value_or(p)); };
  std::set<fs::Path> seen;
  std::map<std::string, bool, std::less<>> bundles;
  bool stopped = false;

  for (const places::Root& root : roots_) {
    if (!everywhere && root.is_protected) continue;
    if (stop()) {
      stopped = true;
      break;
    }
    const auto real = access::resolve(*this, root.path, access);
    if (!real) {
      if (const auto* d = std::get_if<access::Denied>(&real.error())) deny(d->path);
      continue;
    }
    std::optional<std::string> app;
    if (const auto* named = std::get_if<places::Named>(&root.app)) {
      app = std::string(named->name);
    } else if (const auto* by = std::get_if<places::ByBundle>(&root.app); by && env_.os == places::Os::Mac) {
      app = app_of(by->apps, bundles);
    }
    Walk walk(*this, clock, root, Source{app, root.display}, stop, seen, excluded, access);
    if (const auto refused = walk.visit(real->path, 0)) deny(*refused);
    for (FoundModel& m : walk.found) {
      const bool listed =
          std::ranges::any_of(out.models, [&](const FoundModel& o) { return fs::same_path(o.path, m.path); });
      if (!listed) out.models.push_back(std::move(m));
    }
  }
  if (stop()) stopped = true;

  if (!stopped) {
    for (FoundModel& m : out.models) {
      if (m.format != classify::Format::WhisperCpp || m.reason) continue;
      if (stop()) {
        stopped = true;
        break;
      }
      std::optional<std::string> digest = cache.lookup(m.path, m.bytes, m.modified_ms);
      if (!digest) {
        Checking checking{m.model, m.variant, m.source, 0, m.bytes};
        progress(checking);
        std::expected<std::optional<std::string>, std::error_code> hashed =
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        if (const auto real = access::resolve(*this, m.path, access)) {
          hashed = files_->sha256(real->path, stop, [&](std::uint64_t read) {
            checking.received = read;
            progress(checking);
          });
        }
        if (!hashed) {
          base::log::info(kLookLog, "a found model could not be read: {}", hashed.error().message());
          m.reason = classify::Reason::Unreadable;
          m.serves.reset();
          continue;
        }
        if (!*hashed) {
          stopped = true;
          break;
        }
        digest = std::move(**hashed);
        cache.put(m.path, m.bytes, m.modified_ms, *digest);
      }
      const auto row = std::ranges::find_if(catalogue_, [&](const model::CatalogueRow& r) {
        return !r.turbo && r.bytes == m.bytes && same_digest(r.sha256, *digest);
      });
      if (row != catalogue_.end()) {
        m.catalogue = *row;
        m.variant = std::string(row->variant);
        m.name = std::string(row->name);
      } else {
        m.reason = classify::Reason::NotOfficial;
        m.serves.reset();
      }
      m.sha256 = std::move(digest);
    }
  }
  // Files whose check never happened are not offered.
  if (stopped) {
    std::erase_if(out.models, [](const FoundModel& m) {
      return m.format == classify::Format::WhisperCpp && !m.reason && !m.catalogue;
    });
  }
  std::ranges::stable_sort(out.models, {}, sort_key);

  std::vector<fs::Path> top;
  for (const fs::Path& d : denied) {
    const bool below = std::ranges::any_of(denied, [&](const fs::Path& o) {
      return !fs::same_path(o, d) && fs::starts_with(d, o);
    });
    if (!below) top.push_back(d);
  }
  for (const fs::Path& d : top) {
    std::string text = places::display(env_, d);
    if (std::ranges::find(out.denied, text) == out.denied.end()) out.denied.push_back(std::move(text));
  }
  out.stopped = stopped;
  return out;
}

}  // namespace movrel_desktop_lib::transcribe::found
