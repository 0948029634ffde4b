#include "transcribe/found/verify.hpp"

#include <algorithm>
#include <expected>
#include <system_error>
#include <variant>

#include "base/log.hpp"
#include "base/text.hpp"
#include "transcribe/found/hash_cache.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

constexpr std::string_view kLog = "movrel_desktop_lib::transcribe";
constexpr std::uint64_t kProgressEveryMs = 250;

FileProblem problem_of(const std::error_code& ec) {
  return ec == std::errc::permission_denied ? FileProblem::FoundNotAllowed : FileProblem::FoundGone;
}

classify::Provider provider_for(classify::Format format) {
  switch (format) {
    case classify::Format::Whisperkit: return classify::Provider::Whisperkit;
    case classify::Format::CoreMl: return classify::Provider::Fluidaudio;
    default: return classify::Provider::WhisperCpp;
  }
}

// A whisper.cpp file is trusted only as one of the catalogue's own files (turbo ones excepted).
bool stands(const ChosenFile& m, const Finder& finder) {
  if (m.format != classify::Format::WhisperCpp) return true;
  return std::ranges::any_of(finder.catalogue(), [&](const model::CatalogueRow& row) {
    return !row.turbo && row.bytes == m.bytes && same_digest(row.sha256, m.sha256);
  });
}

// Where the model really is, or the answer or problem that ends the check there.
using Reached = std::variant<fs::Path, std::uint8_t, FileProblem>;

Reached reach(const ChosenFile& m, std::uint8_t consent, const Finder& finder) {
  auto resolved = access::resolve(finder, m.path, consent);
  if (resolved) return resolved->path;
  return std::visit(
      [](const auto& r) -> Reached {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, access::Protected>) return kProtected;
        if constexpr (std::is_same_v<T, access::Denied>) return FileProblem::FoundNotAllowed;
        return FileProblem::FoundGone;
      },
      resolved.error());
}

// A Core ML folder is unchanged when it is complete and its fingerprint is the chosen one.
std::optional<FileProblem> core_ml_unchanged(const ChosenFile& m, const fs::Path& real, std::uint8_t consent,
                                             const Finder& finder) {
  auto files = finder.core_ml_files(real, provider_for(m.format), m.name, consent);
  if (!files) return problem_of(files.error());
  if (files->complete && files->fingerprint == m.sha256) return std::nullopt;
  return FileProblem::FoundChanged;
}

// The second digest of a whisper.cpp file whose time changed: the answer, or a problem.
std::variant<std::uint8_t, FileProblem> rehash(const ChosenFile& m, const fs::Path& real, const fs::Stat& stat,
                                               VerifyHub& hub, const VerifyDeps& deps) {
  base::log::info(kLog, "the model in use changed on the disk: it is checked again");
  std::uint64_t last_report = 0;
  const auto progress = [&](std::uint64_t read) {
    const std::uint64_t now = deps.clock.mono_ms();
    const bool ends = read == 0 || read == m.bytes;
    if (!ends && now - std::min(now, last_report) < kProgressEveryMs) return;
    last_report = now;
    hub.set_checking(Checking{.model = m.model, .variant = m.variant, .source = m.source, .received = read,
                              .total = m.bytes});
  };
  auto digest = deps.finder.files().sha256(real, [&] { return hub.stopping(); }, progress);
  hub.set_checking(std::nullopt);
  if (!digest) return problem_of(digest.error());
  if (!*digest) return kWait;
  if (!same_digest(**digest, m.sha256)) return FileProblem::FoundChanged;
  {
    std::lock_guard lock(deps.cache_lock);
    auto cache = HashCache::load(deps.cache_file);
    cache.put(m.path, stat.bytes, stat.modified_ms, **digest);
    cache.save(deps.cache_file);
  }
  hub.found_rehashed(m.path, stat.modified_ms);
  return kUsable;
}

// The check of the found model up to its finding.
std::variant<std::uint8_t, FileProblem> examine_found(const ChosenFile& m, std::uint8_t consent, VerifyHub& hub,
                                                      const VerifyDeps& deps) {
  if (!stands(m, deps.finder)) return FileProblem::FoundChanged;
  const auto reached = reach(m, consent, deps.finder);
  if (const auto* answer = std::get_if<std::uint8_t>(&reached)) return *answer;
  if (const auto* problem = std::get_if<FileProblem>(&reached)) return *problem;
  const auto& real = std::get<fs::Path>(reached);
  auto stat = deps.finder.files().stat(real);
  if (!stat) return problem_of(stat.error());
  if (m.format != classify::Format::WhisperCpp) {
    if (auto problem = core_ml_unchanged(m, real, consent, deps.finder)) return *problem;
    return kUsable;
  }
  if (stat->bytes != m.bytes) return FileProblem::FoundChanged;
  if (stat->modified_ms == m.modified_ms) return kUsable;
  return rehash(m, real, *stat, hub, deps);
}

}  // namespace

std::string_view debug_name(FileProblem problem) {
  switch (problem) {
    case FileProblem::FoundGone: return "FoundGone";
    case FileProblem::FoundChanged: return "FoundChanged";
    case FileProblem::FoundNotAllowed: return "FoundNotAllowed";
  }
  return "FoundGone";
}

std::uint8_t verify_found(VerifyHub& hub, const VerifyDeps& deps) {
  const auto taken = hub.found();
  if (!taken.model) return kUsable;
  const auto outcome = examine_found(*taken.model, taken.consent, hub, deps);
  if (const auto* answer = std::get_if<std::uint8_t>(&outcome)) {
    if (*answer == kUsable) hub.found_outcome(std::nullopt);
    return *answer;
  }
  const auto problem = std::get<FileProblem>(outcome);
  base::log::warn(kLog, "the model in use cannot be used now: {}", debug_name(problem));
  hub.found_outcome(problem);
  return problem == FileProblem::FoundNotAllowed ? kWait : kDropped;
}

std::uint8_t verify_english(VerifyHub& hub, const VerifyDeps& deps) {
  const auto taken = hub.english();
  if (!taken.model) return kUsable;
  const auto& m = *taken.model;
  const auto reached = reach(m, taken.consent, deps.finder);
  if (const auto* answer = std::get_if<std::uint8_t>(&reached)) return *answer;
  std::optional<FileProblem> problem;
  if (const auto* p = std::get_if<FileProblem>(&reached)) {
    problem = *p;
  } else {
    problem = core_ml_unchanged(m, std::get<fs::Path>(reached), taken.consent, deps.finder);
  }
  if (!problem) {
    hub.english_usable(m);
    return kUsable;
  }
  base::log::warn(kLog, "the English model cannot be used now: {}", debug_name(*problem));
  hub.english_problem(*problem, m);
  return *problem == FileProblem::FoundNotAllowed ? kWait : kDropped;
}

}  // namespace movrel_desktop_lib::transcribe::found
