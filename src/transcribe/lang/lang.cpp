#include "transcribe/lang/lang.hpp"

#include <algorithm>
#include <cmath>

namespace movrel_desktop_lib::transcribe::lang {

namespace {

constexpr std::size_t kFrame = 480;
constexpr double kFrameSeconds = 0.03;
constexpr double kSpeechDb = -45;
constexpr double kJoinSeconds = 0.5;
constexpr double kMinSpanSeconds = 0.25;
constexpr double kSampleRate = 16'000;
constexpr double kWindow = 30;
constexpr std::size_t kWindowSamples = 480'000;
constexpr std::size_t kMinWindowSamples = 16'000;
constexpr std::size_t kProbes = 8;
constexpr double kThreshold = 0.4;

const SpeechSpan& nearest(std::span<const SpeechSpan> spans, double t) {
  const SpeechSpan* best = &spans.front();
  double best_d = INFINITY;
  for (const auto& s : spans) {
    const double d = t >= s.first && t <= s.second ? 0 : std::min(std::abs(t - s.first), std::abs(t - s.second));
    if (d < best_d) {
      best_d = d;
      best = &s;
    }
  }
  return *best;
}

double probability(const engine::LanguageProbs& probs, Language l) {
  const auto it = probs.find(engine::language_code(l));
  return it == probs.end() || !(it->second > 0) ? 0 : it->second;
}

}  // namespace

std::vector<SpeechSpan> speech_spans(std::span<const std::int16_t> samples) {
  std::vector<SpeechSpan> out;
  std::optional<SpeechSpan> open;
  const auto close = [&] {
    if (open && open->second - open->first >= kMinSpanSeconds) out.push_back(*open);
  };
  for (std::size_t b = 0; b * kFrame < samples.size(); ++b) {
    const std::size_t from = b * kFrame;
    const std::size_t to = std::min(from + kFrame, samples.size());
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double x = samples[i] / 32768.0;
      sum += x * x;
    }
    const double mean = sum / static_cast<double>(to - from);
    if (!(mean > 0) || !(10 * std::log10(mean) > kSpeechDb)) continue;
    const double start = static_cast<double>(b) * kFrameSeconds;
    const double end = static_cast<double>(b + 1) * kFrameSeconds;
    if (open && start - open->second <= kJoinSeconds) {
      open->second = end;
    } else {
      close();
      open = SpeechSpan{start, end};
    }
  }
  close();
  return out;
}

std::vector<double> probe_starts(std::size_t max_count, double duration, double window) {
  const auto minutes = duration > 0 ? static_cast<std::size_t>(std::floor(duration / 60)) : 0;
  const std::size_t count = std::min(max_count, minutes);
  const double first = duration > 360 ? 60 : 0;
  const double last = std::max(duration - window, first);
  if (count >= 2 && first < last) {
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back(first + static_cast<double>(i) * (last - first) / static_cast<double>(count - 1));
    }
    return out;
  }
  return {first};
}

std::vector<Language> allowed(std::span<const Language> expected) {
  std::vector<Language> out;
  for (const auto l : {Language::Ar, Language::En}) {
    if (std::find(expected.begin(), expected.end(), l) != expected.end()) out.push_back(l);
  }
  if (out.empty()) out = {Language::Ar, Language::En};
  return out;
}

std::pair<std::optional<Language>, std::vector<Language>> plan_language(std::span<const WindowResult> results,
                                                                        std::size_t min_count, double threshold) {
  std::vector<std::pair<Language, std::size_t>> counts;  // in order of first appearance
  for (const auto& r : results) {
    if (!(r.score >= threshold)) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == r.language; });
    if (it == counts.end()) {
      counts.emplace_back(r.language, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return {std::nullopt, {}};
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const Language lang = counts.front().first;
  std::vector<Language> further;
  if (lang == Language::Ar) further.push_back(Language::Ar);
  for (std::size_t i = 1; i < counts.size(); ++i) {
    if (counts[i].second >= min_count) further.push_back(counts[i].first);
  }
  return {lang, further};
}

std::expected<LanguagePlan, Stopped> detect_track_language(std::span<const std::int16_t> samples,
                                                           std::span<const SpeechSpan> spans,
                                                           std::span<const Language> expected, const RateFn& rate,
                                                           const engine::StopTest& stop) {
  const LanguagePlan none{{std::nullopt}, std::nullopt};
  const double duration = static_cast<double>(samples.size()) / kSampleRate;
  if (spans.empty() || !(duration > 0)) return none;
  const auto langs = allowed(expected);
  std::vector<double> starts;
  for (const double p : probe_starts(kProbes, duration, kWindow)) {
    const auto& s = nearest(spans, p);
    const double w = std::max(s.first, std::min(std::max(s.first, p), s.second - kWindow));
    if (std::none_of(starts.begin(), starts.end(), [&](double e) { return std::abs(e - w) < 0.000001; })) {
      starts.push_back(w);
    }
  }
  std::vector<WindowResult> results;
  for (const double w : starts) {
    const auto from = std::min(static_cast<std::size_t>(std::max(std::floor(w * kSampleRate), 0.0)), samples.size());
    const std::size_t to = std::min(from + kWindowSamples, samples.size());
    if (to - from < kMinWindowSamples) continue;
    if (stop()) return std::unexpected(Stopped{});
    std::vector<float> audio(to - from);
    for (std::size_t i = from; i < to; ++i) audio[i - from] = samples[i] / 32768.0f;
    const auto probs = rate(audio);
    if (!probs) continue;
    double total = 0;
    for (const auto l : langs) total += probability(*probs, l);
    if (!(total > 0)) continue;
    Language best = langs.front();
    double best_share = -1;
    for (const auto l : langs) {
      const double share = probability(*probs, l) / total;
      if (share >= best_share) {  // a later language wins a tie
        best_share = share;
        best = l;
      }
    }
    results.push_back({best, total >= kThreshold ? best_share : 0});
  }
  const auto [lang, further] = plan_language(results, 2, kThreshold);
  if (!lang) return none;
  LanguagePlan plan{{std::nullopt}, lang};
  plan.recovery.insert(plan.recovery.end(), further.begin(), further.end());
  return plan;
}

}  // namespace movrel_desktop_lib::transcribe::lang
