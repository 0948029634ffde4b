#include "transcribe/loops/repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::loops {

namespace {

constexpr double kRate = 16'000.0;
constexpr double kChunkSeconds = 25;
constexpr double kChunkStep = 15;
constexpr double kChunkMargin = 5;
constexpr double kRecurSeconds = 90;
constexpr std::size_t kRecurCount = 5;
constexpr std::size_t kRecurMinChars = 5;
constexpr std::size_t kKeyChars = 40;
constexpr double kDuplicateSeconds = 4;
constexpr double kPreferSlack = 0.100000001;

// RE2's \W is ASCII-only; Arabic letters must count as word characters.
#define MOVREL_NON_WORD "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"

const RE2& yes_run() {
  static const RE2 r("^(?:" MOVREL_NON_WORD "*(?:نعم|yes|okay|ok|أكيد)" MOVREL_NON_WORD "*){4,}$");
  return r;
}

const RE2& silence_phrases() {
  static const RE2 r = [] {
    const std::string nw = MOVREL_NON_WORD;
    const std::string pattern = "(?i)ترجمة " + std::string(kCreditGivenName) + "|" + std::string(kCreditGivenName) + " " +
                                std::string(kCreditFamilyName) + "|اشتركوا في القناة|^" + nw + "*thank you" + nw +
                                "*$|castingwords|subtitles by|^" + nw + "*\\*[^*]*\\*" + nw + "*$";
    return RE2(pattern);
  }();
  return r;
}

#undef MOVREL_NON_WORD

bool kept_char(UChar32 c) {
  if (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> words(std::string_view normed) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < normed.size()) {
    const std::size_t space = normed.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? normed.size() : space;
    if (end > pos) out.push_back(normed.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A non-negative double as a count, truncated; NaN and negatives are 0, too large saturates.
std::size_t to_count(double x) {
  if (!(x > 0)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

double midpoint(const Seg& s) { return (s.start + s.end) / 2; }

std::vector<float> chunk_samples(std::span<const std::int16_t> samples, const Chunk& c) {
  const auto at = [&](double t) {
    return std::min(to_count(std::round(std::max(t, 0.0) * kRate)), samples.size());
  };
  const std::size_t from = at(c.start);
  const std::size_t to = at(c.start + c.length);
  std::vector<float> out;
  if (from < to) {
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) out.push_back(samples[i] / 32768.0f);
  }
  return out;
}

// One window of the repair pass: its kept segments, or nothing when a transcription failed.
std::expected<std::optional<std::vector<Seg>>, engine::EngineError> rerun_window(
    const Window& w, std::span<const std::int16_t> samples, std::span<const std::optional<Language>> languages,
    std::optional<Language> preferred, const TranscribeFn& transcribe) {
  const auto chunks = recovery_chunks(w[0], w[1]);
  std::vector<Seg> kept;
  for (std::size_t ci = 0; ci < chunks.size(); ++ci) {
    const Chunk& c = chunks[ci];
    const auto audio = chunk_samples(samples, c);
    std::vector<Candidate> candidates;
    for (const auto& language : languages) {
      auto answer = transcribe(audio, language);
      if (!answer) {
        if (answer.error().kind() == engine::EngineError::Kind::Stopped) return std::unexpected(answer.error());
        return std::optional<std::vector<Seg>>{};
      }
      Candidate cand{language, {}};
      for (auto& s : shifted(std::move(*answer), c.start, c.start + c.length)) {
        if (usable(s, samples, static_cast<std::uint32_t>(kRate))) cand.segments.push_back(std::move(s));
      }
      candidates.push_back(std::move(cand));
    }
    const bool last = ci + 1 == chunks.size();
    for (auto& s : pick_candidate(std::move(candidates), preferred).segments) {
      const double mid = midpoint(s);
      if ((mid >= c.keep_from && mid < c.keep_to) || (last && mid == c.keep_to)) {
        s.recovered = true;
        kept.push_back(std::move(s));
      }
    }
  }
  return std::optional<std::vector<Seg>>{std::move(kept)};
}

}  // namespace

double round_ms(double seconds) { return std::round(seconds * 1000) / 1000; }

bool segment_less(const Seg& a, const Seg& b) {
  if (a.start < b.start) return true;
  if (b.start < a.start) return false;
  return a.end < b.end;
}

void sort_segments(std::vector<Seg>& segments) { std::stable_sort(segments.begin(), segments.end(), segment_less); }

std::vector<Seg> shifted(std::vector<Seg> segments, double offset, double limit) {
  std::vector<Seg> out;
  out.reserve(segments.size());
  for (auto& s : segments) {
    if (base::text::trim(s.text).empty()) continue;
    const double start = round_ms(std::min(s.start + offset, limit));
    const double end = round_ms(std::min(limit, std::max(start, s.end + offset)));
    s.start = start;
    s.end = end;
    out.push_back(std::move(s));
  }
  return out;
}

std::string norm(std::string_view text) {
  const std::string lower = base::text::to_lower(text);
  std::string out;
  bool gap = false;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(lower.size());) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(lower.data(), i, static_cast<std::int32_t>(lower.size()), c);
    if (c >= 0 && kept_char(c)) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lower, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
    } else {
      gap = true;
    }
  }
  return out;
}

std::optional<double> score(std::span<const Seg> segments) {
  double weighted = 0, weight = 0, plain = 0;
  std::size_t n = 0;
  for (const auto& s : segments) {
    if (!s.avg_logprob || !std::isfinite(*s.avg_logprob)) continue;
    const double w = std::max(s.end - s.start, 0.0);
    weighted += w * *s.avg_logprob;
    weight += w;
    plain += *s.avg_logprob;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return weight > 0 ? weighted / weight : plain / static_cast<double>(n);
}

bool is_internal_loop(std::string_view text) {
  const std::string normed = norm(text);
  const auto w = words(normed);
  if (w.size() < 8) return false;
  for (std::size_t n = 1; n <= 4; ++n) {
    if (w.size() < 4 * n) continue;
    std::unordered_map<std::string, std::size_t> counts;
    std::size_t most = 0;
    for (std::size_t i = 0; i + n <= w.size(); ++i) {
      std::string key(w[i]);
      for (std::size_t k = 1; k < n; ++k) (key += ' ') += w[i + k];
      most = std::max(most, ++counts[key]);
    }
    if (most >= 4 && static_cast<double>(n * most) >= 0.4 * static_cast<double>(w.size())) return true;
  }
  return false;
}

bool is_silence_hallucination(const Seg& seg, std::span<const std::int16_t> samples, std::uint32_t rate) {
  const std::size_t s = to_count(seg.start * rate);
  const std::size_t a = std::min(s, samples.size());
  const std::size_t len = to_count(std::max(seg.end - seg.start, 0.2) * rate);
  const std::size_t b = len > samples.size() - a ? samples.size() : a + len;
  if (s >= b) return true;
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double mean = sum / static_cast<double>(b - a);
  if (!(mean > 0)) return true;
  const double level = 10 * std::log10(mean / 1073741824.0);
  if (std::isnan(level) || level <= -50) return true;
  if (level <= -40) {
    const auto trimmed = base::text::trim(seg.text);
    return RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), silence_phrases());
  }
  return false;
}

bool usable(const Seg& seg, std::span<const std::int16_t> samples, std::uint32_t rate) {
  const std::string normed = norm(seg.text);
  if (normed.empty() || is_internal_loop(seg.text) || is_silence_hallucination(seg, samples, rate)) return false;
  return !RE2::FullMatch(normed + " ", yes_run());
}

std::pair<std::vector<Window>, std::vector<bool>> find_loop_windows(std::span<const Seg> segments, std::size_t min_run,
                                                                    double padding) {
  const std::size_t n = segments.size();
  std::vector<std::string> normed;
  normed.reserve(n);
  for (const auto& s : segments) normed.push_back(norm(s.text));
  std::vector<bool> flags(n, false);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && normed[j] == normed[i]) ++j;
    if (j - i >= min_run) std::fill(flags.begin() + static_cast<std::ptrdiff_t>(i), flags.begin() + static_cast<std::ptrdiff_t>(j), true);
    i = j;
  }
  std::map<std::string_view, std::vector<std::size_t>> by_text;
  for (std::size_t i = 0; i < n; ++i) {
    if (base::text::count_code_points(normed[i]) > kRecurMinChars) by_text[normed[i]].push_back(i);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (base::text::count_code_points(normed[i]) <= kRecurMinChars) continue;
    std::vector<std::size_t> near;
    for (const std::size_t j : by_text[normed[i]]) {
      if (std::abs(segments[j].start - segments[i].start) <= kRecurSeconds) near.push_back(j);
    }
    if (near.size() >= kRecurCount) {
      for (const std::size_t j : near) flags[j] = true;
    }
    if (is_internal_loop(segments[i].text)) flags[i] = true;
  }
  std::vector<Window> windows;
  for (std::size_t i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    const double from = segments[i].start - padding;
    const double to = segments[i].end + padding;
    if (!windows.empty() && windows.back()[1] >= from) {
      windows.back()[1] = std::max(windows.back()[1], to);
    } else {
      windows.push_back({std::max(from, 0.0), to});
    }
  }
  return {std::move(windows), std::move(flags)};
}

std::pair<std::vector<std::size_t>, std::vector<Window>> windows_to_rerun(std::span<const Seg> segments,
                                                                          std::span<const std::int16_t> samples,
                                                                          std::uint32_t rate) {
  std::vector<std::size_t> kept;
  std::vector<Seg> kept_segs;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_silence_hallucination(segments[i], samples, rate)) continue;
    kept.push_back(i);
    kept_segs.push_back(segments[i]);
  }
  auto [windows, flags] = find_loop_windows(kept_segs, 4, 6.0);
  const double duration = rate == 0 ? 0 : static_cast<double>(samples.size()) / rate;
  std::vector<Window> out;
  for (auto w : windows) {
    w[1] = std::min(w[1], duration);
    if (w[0] < w[1]) out.push_back(w);
  }
  return {std::move(kept), std::move(out)};
}

std::vector<Chunk> recovery_chunks(double start, double end) {
  std::vector<Chunk> out;
  if (!(start < end)) return out;
  for (std::size_t k = 0;; ++k) {
    const double t = start + kChunkStep * static_cast<double>(k);
    const double len = std::min(end - t, kChunkSeconds);
    const bool last = t + len >= end - 0.000000001;
    out.push_back({t, len, k == 0 ? start : t + kChunkMargin, last ? end : t + len - kChunkMargin});
    if (last) break;
  }
  return out;
}

Candidate pick_candidate(std::vector<Candidate> candidates, std::optional<Language> preferred) {
  if (candidates.empty()) return {preferred, {}};
  std::vector<std::size_t> full;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].segments.empty()) full.push_back(i);
  }
  if (full.empty()) return std::move(candidates.front());
  std::optional<std::size_t> pref;
  std::optional<std::size_t> best;
  std::optional<double> pref_score;
  std::optional<double> best_score;
  for (const std::size_t i : full) {
    const auto sc = score(candidates[i].segments);
    if (!pref && candidates[i].language == preferred) {
      pref = i;
      pref_score = sc;
    }
    if (sc && (!best_score || *sc > *best_score)) {
      best = i;
      best_score = sc;
    }
  }
  if (best) {
    const bool prefer = pref && pref_score && *pref_score >= *best_score - kPreferSlack;
    return std::move(candidates[prefer ? *pref : *best]);
  }
  return std::move(candidates[pref ? *pref : full.front()]);
}

std::vector<Seg> drop_duplicates(std::vector<Seg> fresh, std::span<const Seg> existing,
                                 std::span<const std::uint64_t> ignore) {
  const auto key = [](const Seg& s) {
    const std::string n = norm(s.text);
    return std::string(base::text::prefix_code_points(n, kKeyChars));
  };
  std::unordered_map<std::string, std::vector<double>> starts;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    if (std::find(ignore.begin(), ignore.end(), i) != ignore.end()) continue;
    starts[key(existing[i])].push_back(existing[i].start);
  }
  sort_segments(fresh);
  std::vector<Seg> out;
  for (auto& s : fresh) {
    auto& seen = starts[key(s)];
    const bool dup = std::any_of(seen.begin(), seen.end(),
                                 [&](double t) { return std::abs(t - s.start) < kDuplicateSeconds; });
    if (dup) continue;
    seen.push_back(s.start);
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<Recovery, engine::EngineError> recover_track(std::span<const Seg> segments,
                                                           std::span<const std::int16_t> samples,
                                                           std::span<const std::optional<Language>> languages,
                                                           std::optional<Language> preferred,
                                                           const TranscribeFn& transcribe) {
  const auto [kept, windows] = windows_to_rerun(segments, samples, static_cast<std::uint32_t>(kRate));
  Recovery out;
  if (windows.empty()) return out;
  static const std::optional<Language> kEngineDecides[] = {std::nullopt};
  const auto langs = languages.empty() ? std::span<const std::optional<Language>>(kEngineDecides) : languages;
  std::vector<Seg> recovered;
  for (const auto& w : windows) {
    auto got = rerun_window(w, samples, langs, preferred, transcribe);
    if (!got) return std::unexpected(got.error());
    if (!*got) continue;
    out.loop_windows.push_back({round_ms(w[0]), round_ms(w[1])});
    recovered.insert(recovered.end(), (*got)->begin(), (*got)->end());
    for (const std::size_t i : kept) {
      const double mid = midpoint(segments[i]);
      if (mid >= w[0] && mid <= w[1] && std::find(out.flagged.begin(), out.flagged.end(), i) == out.flagged.end()) {
        out.flagged.push_back(i);
      }
    }
  }
  std::sort(out.flagged.begin(), out.flagged.end());
  out.recovered = drop_duplicates(std::move(recovered), segments, out.flagged);
  return out;
}

}  // namespace movrel_desktop_lib::transcribe::loops
