#include "support/standin_coreml/standin.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace standin_coreml {

namespace {

using ScriptJson = nlohmann::json;

constexpr std::size_t kFrame = kSampleRate / 50;   // 20 ms
constexpr double kLoudness = 0.01;                  // RMS of a frame that counts as sound (-40 dBFS)
constexpr std::size_t kBridgeFrames = 15;           // gaps under 300 ms stay inside one stretch

Failure script_error(const std::string& path, const std::string& why) {
  return Failure{"standin_script", path + ": " + why};
}

std::optional<Failure> failure_of(const ScriptJson& j) {
  if (!j.is_object() || !j.contains("error") || !j["error"].is_string()) return std::nullopt;
  Failure f{j["error"].get<std::string>(), ""};
  if (j.contains("message") && j["message"].is_string()) f.message = j["message"].get<std::string>();
  return f;
}

class Standin final : public SpeechRuntime {
 public:
  explicit Standin(StandinScript script) : script_(std::move(script)) {}

  std::expected<Transcript, Failure> transcribe(std::span<const float> samples,
                                                const std::optional<std::string>& language) override {
    pause();
    if (auto it = script_.errors.find("transcribe"); it != script_.errors.end()) return std::unexpected(it->second);
    Transcript out{language.value_or(script_.language), {}};
    std::size_t i = 0;
    for (const auto& [start, end] : voiced_stretches(samples)) {
      out.segments.push_back(Segment{start, end, script_.texts[i++ % script_.texts.size()], script_.avg_logprob});
    }
    return out;
  }

  std::expected<std::map<std::string, double>, Failure> detect(std::span<const float>) override {
    pause();
    if (auto it = script_.errors.find("detect"); it != script_.errors.end()) return std::unexpected(it->second);
    if (!script_.probs.empty()) return script_.probs;
    const std::string other = script_.language == "ar" ? "en" : "ar";
    return std::map<std::string, double>{{script_.language, 0.9}, {other, 0.1}};
  }

 private:
  void pause() const {
    if (script_.answer_delay.count() > 0) std::this_thread::sleep_for(script_.answer_delay);
  }

  StandinScript script_;
};

}  // namespace

std::expected<StandinScript, Failure> read_standin_script(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::unexpected(script_error(path, "cannot be read"));
  std::stringstream text;
  text << file.rdbuf();
  const ScriptJson j = ScriptJson::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(script_error(path, "not a JSON object"));

  StandinScript s;
  try {
    for (const auto& [key, value] : j.items()) {
      if (key == "load_error") {
        s.load_error = failure_of(value);
        if (!s.load_error) return std::unexpected(script_error(path, "load_error needs an \"error\" text"));
      } else if (key == "load_delay_ms") {
        s.load_delay = std::chrono::milliseconds(value.get<std::uint32_t>());
      } else if (key == "answer_delay_ms") {
        s.answer_delay = std::chrono::milliseconds(value.get<std::uint32_t>());
      } else if (key == "language") {
        s.language = value.get<std::string>();
      } else if (key == "texts") {
        s.texts = value.get<std::vector<std::string>>();
        if (s.texts.empty()) return std::unexpected(script_error(path, "texts is empty"));
      } else if (key == "avg_logprob") {
        s.avg_logprob = value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
      } else if (key == "probs") {
        s.probs = value.get<std::map<std::string, double>>();
      } else if (key == "errors") {
        for (const auto& [op, f] : value.items()) {
          auto failure = failure_of(f);
          if (!failure) return std::unexpected(script_error(path, "errors." + op + " needs an \"error\" text"));
          s.errors[op] = *failure;
        }
      } else {
        return std::unexpected(script_error(path, "unknown member \"" + key + "\""));
      }
    }
  } catch (const ScriptJson::exception& e) {
    return std::unexpected(script_error(path, e.what()));
  }
  return s;
}

Loader standin_loader(StandinScript script) {
  return [script = std::move(script)](const ServeArgs& args) -> std::expected<std::unique_ptr<SpeechRuntime>, Failure> {
    if (script.load_delay.count() > 0) std::this_thread::sleep_for(script.load_delay);
    if (script.load_error) return std::unexpected(*script.load_error);
    std::error_code ec;
    if (!std::filesystem::exists(args.model, ec)) return std::unexpected(Failure{"model_not_found", "no model at " + args.model});
    if (args.tokenizer && !std::filesystem::exists(*args.tokenizer, ec))
      return std::unexpected(Failure{"tokenizer_not_found", "no tokenizer at " + *args.tokenizer});
    return std::make_unique<Standin>(script);
  };
}

std::vector<std::pair<double, double>> voiced_stretches(std::span<const float> samples) {
  std::vector<std::pair<double, double>> out;
  const std::size_t frames = (samples.size() + kFrame - 1) / kFrame;
  std::optional<std::size_t> open;  // first frame of the current stretch
  std::size_t last_loud = 0;
  auto close = [&] {
    const double start = static_cast<double>(*open * kFrame) / kSampleRate;
    const double end = static_cast<double>(std::min((last_loud + 1) * kFrame, samples.size())) / kSampleRate;
    out.emplace_back(start, end);
    open.reset();
  };
  for (std::size_t f = 0; f < frames; ++f) {
    const auto frame = samples.subspan(f * kFrame, std::min(kFrame, samples.size() - f * kFrame));
    double energy = 0;
    for (float s : frame) energy += static_cast<double>(s) * s;
    const bool loud = std::isfinite(energy) && std::sqrt(energy / static_cast<double>(frame.size())) >= kLoudness;
    if (loud) {
      if (!open) open = f;
      last_loud = f;
    } else if (open && f - last_loud > kBridgeFrames) {
      close();
    }
  }
  if (open) close();
  return out;
}

}  // namespace standin_coreml
