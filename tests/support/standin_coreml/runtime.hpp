#pragma once
// What a serving helper needs of a speech runtime: load one model, then transcribe or rate
// languages for 16 kHz mono audio. Here the only runtime is the stand-in (standin.hpp).
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin_coreml {

inline constexpr int kSampleRate = 16000;

// The command-line names of the runtimes, as the main program passes them after "--engine".
enum class Engine { whisper_cpp, whisperkit, fluidaudio };

std::optional<Engine> engine_from_name(std::string_view name);
std::string_view engine_name(Engine engine);

// "serve --engine <name> --model <path> [--tokenizer <path>]"
struct ServeArgs {
  Engine engine = Engine::whisper_cpp;
  std::string model;
  std::optional<std::string> tokenizer;
};

// A failure as the main program reads it: a short code and a plain text.
struct Failure {
  std::string error;
  std::string message;
};

struct Segment {
  double start = 0;  // seconds from the start of the audio
  double end = 0;
  std::string text;
  std::optional<double> avg_logprob;
};

struct Transcript {
  std::string language;  // "ar" or "en": the language heard (or the one asked for)
  std::vector<Segment> segments;
};

class SpeechRuntime {
 public:
  virtual ~SpeechRuntime() = default;
  // `language` is "ar", "en", or nullopt to leave the choice to the runtime.
  virtual std::expected<Transcript, Failure> transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& language) = 0;
  // Language code -> probability.
  virtual std::expected<std::map<std::string, double>, Failure> detect(std::span<const float> samples) = 0;
};

using Loader = std::function<std::expected<std::unique_ptr<SpeechRuntime>, Failure>(const ServeArgs&)>;

}  // namespace standin_coreml
