#include "transcribe/coreml/engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/channel.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "platform/process/process.hpp"

namespace movrel_desktop_lib::transcribe::coreml {

namespace json = base::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kTailLines = 20;
// An answer is a few segments of text; a line longer than this is no answer, and is not read
// further. A standard-error line is kept for error texts only, so far less of it is kept.
constexpr std::size_t kMaxAnswerLine = 4 << 20;
constexpr std::size_t kMaxStderrLine = 1024;
constexpr auto kSlice = 100ms;
// Once the helper is reaped its standard error ends at once, unless a process it started still
// holds it; the bound keeps such a one from holding up the failure.
constexpr auto kStderrEnd = 2s;

struct Tail {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::deque<std::string> lines;

  void end() {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  }

  // The last lines, read to the end first: a helper that wrote and then stopped has its words in
  // the pipe, and the reader may not have taken them yet.
  std::string last_words() {
    std::unique_lock lock(m);
    cv.wait_for(lock, kStderrEnd, [&] { return ended; });
    std::string out;
    for (const auto& line : lines) {
      if (!out.empty()) out += " | ";
      out += line;
    }
    return out;
  }
};

}  // namespace

struct Running {
  base::Receiver<platform::process::Line> answers;
  platform::process::Child child;
  std::shared_ptr<Tail> stderr_tail;
  base::fs::Fd stdin_fd;
  bool ready = false;
};

namespace {

enum class Wait : std::uint8_t { Cancelled, TimedOut, Gone, NotJson };

// "{error}: {message}" from a first line or an error answer.
std::string error_text(const json::Value& v, std::string_view error_default, std::string_view message_default) {
  const bool obj = v.is_object();
  const auto member = [&](const char* key) -> const json::Value* {
    if (!obj) return nullptr;
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? &*it : nullptr;
  };
  const auto* e = member("error");
  const auto* m = member("message");
  return (e ? e->get<std::string>() : std::string(error_default)) + ": " +
         (m ? m->get<std::string>() : std::string(message_default));
}

bool matches_id(const json::Value& v, std::uint64_t id) {
  if (!v.is_object()) return false;
  auto it = v.find("id");
  if (it == v.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(it->get<std::int64_t>()) == id;
  return false;
}

std::string first_chars(std::string_view text, std::size_t n) {
  // Characters, not bytes: a cut never splits a UTF-8 sequence.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

// A request's audio file; removed whenever the request ends.
class AudioFile {
 public:
  explicit AudioFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~AudioFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::expected<void, std::error_code> write_samples(const std::filesystem::path& path, std::span<const float> samples) {
  auto fd = base::fs::create_fresh(path, 0600);
  if (!fd) return std::unexpected(fd.error());
  static_assert(std::endian::native == std::endian::little, "request audio is little-endian floats");
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(samples.data()), samples.size_bytes());
  return base::fs::write_all(fd->get(), bytes);
}

std::optional<double> number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

}  // namespace

std::string_view provider_name(found::classify::Provider provider) {
  switch (provider) {
    case found::classify::Provider::WhisperCpp: return "whisper.cpp";
    case found::classify::Provider::Whisperkit: return "whisperkit";
    case found::classify::Provider::Fluidaudio: return "fluidaudio";
  }
  return "whisperkit";
}

std::chrono::milliseconds Limits::answer_for(std::size_t samples) const {
  const double extra_s = static_cast<double>(samples) / 16000.0 * per_audio_second;
  return answer + std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(extra_s * 1000.0)));
}

std::vector<std::string> helper_args(const CoreMlModel& model) {
  std::vector<std::string> args{"serve", "--engine", std::string(provider_name(model.provider)), "--model",
                                base::text::to_valid_utf8(model.path.native())};
  if (model.tokenizer) {
    args.emplace_back("--tokenizer");
    args.push_back(base::text::to_valid_utf8(model.tokenizer->native()));
  }
  return args;
}

std::expected<engine::Segments, EngineError> segments_of(const json::Value& answer, std::optional<Language> asked) {
  std::optional<Language> lang = asked;
  if (auto it = answer.find("language"); it != answer.end() && it->is_string()) {
    if (*it == "ar") lang = Language::Ar;
    if (*it == "en") lang = Language::En;
  }
  auto segs = answer.find("segments");
  if (segs == answer.end() || !segs->is_array()) return std::unexpected(EngineError::pass("an answer without segments"));
  engine::Segments out;
  for (const auto& el : *segs) {
    const auto field = [&](const char* key) -> const json::Value* {
      if (!el.is_object()) return nullptr;
      auto it = el.find(key);
      return it == el.end() ? nullptr : &*it;
    };
    const auto* start = field("start");
    const auto* end = field("end");
    const auto* text = field("text");
    if (!start || !end || !text || !start->is_number() || !end->is_number() || !text->is_string()) {
      return std::unexpected(EngineError::pass("a segment without its start, end or text"));
    }
    std::string trimmed(base::text::trim(text->get<std::string>()));
    if (trimmed.empty()) continue;
    // fmax lets a NaN lose to the other operand.
    const double s = std::fmax(start->get<double>(), 0.0);
    const double e = std::fmax(std::fmax(end->get<double>(), s), 0.0);
    std::optional<double> logprob;
    if (const auto* lp = field("avgLogprob")) logprob = number(*lp);
    out.push_back(loops::Seg{.start = s, .end = e, .text = std::move(trimmed), .language = lang,
                             .avg_logprob = logprob, .recovered = false});
  }
  return out;
}

void sweep(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = base::text::to_valid_utf8(it->path().filename().native());
    const bool audio = name.size() >= 4 && name.ends_with(".f32");
    const bool clip = name.size() >= 6 && name.starts_with("check-") && name.ends_with(".wav");
    if (!audio && !clip) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

CoreMlEngine::CoreMlEngine(std::filesystem::path program, CoreMlModel model, std::filesystem::path work, Limits limits)
    : program_(std::move(program)), model_(std::move(model)), work_(std::move(work)), limits_(limits) {}

CoreMlEngine::~CoreMlEngine() {
  std::unique_ptr<Running> running;
  {
    std::lock_guard lock(live_m_);
    running = std::move(live_);
  }
  kill(std::move(running));
}

void CoreMlEngine::end() {
  std::lock_guard lock(signal_m_);
  const auto pid = pid_.exchange(0);
  if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void CoreMlEngine::kill(std::unique_ptr<Running> running) {
  if (!running) return;
  {
    // The pid is cleared before the process is reaped: once reaped its number may belong to
    // another process, and `end` must never signal that one.
    std::lock_guard lock(signal_m_);
    pid_.store(0);
  }
  running->child.kill_and_reap();
}

EngineError CoreMlEngine::failed_to_load(std::string text) {
  std::lock_guard lock(failure_m_);
  load_failure_ = text;
  return EngineError::load(std::move(text));
}

std::expected<Running*, EngineError> CoreMlEngine::ready(const StopTest& stop) {
  if (live_ && live_->ready) return live_.get();
  kill(std::move(live_));
  {
    std::lock_guard lock(failure_m_);
    if (load_failure_) return std::unexpected(EngineError::load(*load_failure_));
  }
  if (stop()) return std::unexpected(EngineError::stopped());

  auto child = platform::process::Child::spawn(
      {.program = program_, .args = helper_args(model_), .env = {{"HF_HUB_OFFLINE", "1"}}});
  if (!child) return std::unexpected(failed_to_load("the Core ML helper could not start: " + child.error().message()));
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  if (!in.valid()) return std::unexpected(failed_to_load("no input to the helper"));
  if (!out.valid()) return std::unexpected(failed_to_load("no output from the helper"));

  auto [tx, rx] = base::Channel<platform::process::Line>::unbounded();
  auto tail = std::make_shared<Tail>();
  base::spawn_named("coreml-out", [fd = std::make_shared<base::fs::Fd>(std::move(out)), tx = std::move(tx)]() mutable {
    // A cut line goes on, as a line that is not an answer: only its beginning is shown.
    platform::process::read_lines(std::move(*fd), kMaxAnswerLine, [&](platform::process::Line line) {
      const bool cut = line.cut;
      if (cut) line.text = base::text::to_valid_utf8(first_chars(line.text, 200));
      return base::text::is_valid_utf8(line.text) && tx.send(std::move(line)).has_value() && !cut;
    });
  }).detach();
  if (err.valid()) {
    base::spawn_named("coreml-err", [fd = std::make_shared<base::fs::Fd>(std::move(err)), tail] {
      platform::process::read_lines(std::move(*fd), kMaxStderrLine, [&](platform::process::Line line) {
        std::lock_guard lock(tail->m);
        tail->lines.push_back(line.cut ? base::text::to_valid_utf8(line.text) : std::move(line.text));
        while (tail->lines.size() > kTailLines) tail->lines.pop_front();
        return true;
      });
      tail->end();
    }).detach();
  } else {
    tail->end();
  }

  auto running = std::make_unique<Running>(Running{std::move(rx), std::move(*child), tail, std::move(in), false});
  pid_.store(static_cast<std::uint32_t>(running->child.pid()));
  const auto deadline = Clock::now() + limits_.load;

  Wait outcome = Wait::Cancelled;
  if (!stop()) {
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) {
        outcome = Wait::TimedOut;
        break;
      }
      const auto slice = std::min<std::chrono::milliseconds>(
          kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      auto line = running->answers.recv_for(slice);
      if (line) {
        json::Value v;
        if (auto parsed = json::parse(line->text); parsed && !line->cut) v = std::move(*parsed);
        if (v.is_object() && v.contains("ready") && v["ready"].is_boolean() && v["ready"].get<bool>()) {
          running->ready = true;
          live_ = std::move(running);
          return live_.get();
        }
        kill(std::move(running));
        return std::unexpected(failed_to_load(error_text(v, "unreadable", line->text)));
      }
      if (line.error() == base::RecvError::closed) {
        outcome = Wait::Gone;
        break;
      }
      if (stop()) {
        outcome = Wait::Cancelled;
        break;
      }
    }
  }
  kill(std::move(running));
  switch (outcome) {
    case Wait::Cancelled: return std::unexpected(EngineError::stopped());
    case Wait::TimedOut: return std::unexpected(failed_to_load("the Core ML model did not load in time"));
    default: return std::unexpected(failed_to_load("the Core ML helper stopped while loading: " + tail->last_words()));
  }
}

std::expected<json::Value, EngineError> CoreMlEngine::request(std::string_view op, std::span<const float> samples,
                                                               std::optional<Language> language, const StopTest& stop) {
  std::lock_guard lock(live_m_);
  auto running = ready(stop);
  if (!running) return std::unexpected(running.error());
  const std::uint64_t id = next_id_.fetch_add(1);

  if (auto made = base::fs::create_dirs(work_); !made) {
    return std::unexpected(EngineError::pass("the audio could not be written: " + made.error().message()));
  }
  AudioFile audio(work_ / (std::to_string(::getpid()) + "-" + std::to_string(id) + ".f32"));
  if (auto wrote = write_samples(audio.path(), samples); !wrote) {
    return std::unexpected(EngineError::pass("the audio could not be written: " + wrote.error().message()));
  }

  json::Value req = json::Value::object();
  req["audio"] = base::text::to_valid_utf8(audio.path().native());
  req["id"] = id;
  req["language"] = language ? json::Value(std::string(engine::language_code(*language))) : json::Value(nullptr);
  req["op"] = std::string(op);

  Wait outcome = Wait::Gone;
  std::string bad_line;
  if (base::fs::write_all((*running)->stdin_fd.get(), json::dump(req) + "\n")) {
    const auto deadline = Clock::now() + limits_.answer_for(samples.size());
    for (;;) {
      if (stop()) {
        outcome = Wait::Cancelled;
        break;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        outcome = Wait::TimedOut;
        break;
      }
      const auto slice = std::min<std::chrono::milliseconds>(
          kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      auto line = (*running)->answers.recv_for(slice);
      if (!line) {
        if (line.error() == base::RecvError::closed) {
          outcome = Wait::Gone;
          break;
        }
        continue;
      }
      auto parsed = json::parse(line->text);
      if (!parsed || line->cut) {
        outcome = Wait::NotJson;
        bad_line = std::move(line->text);
        break;
      }
      if (!matches_id(*parsed, id)) continue;
      if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) {
        return std::unexpected(EngineError::pass(error_text(*parsed, "", "")));
      }
      return std::move(*parsed);
    }
  }

  auto taken = std::move(live_);
  const auto tail = taken->stderr_tail;
  kill(std::move(taken));
  switch (outcome) {
    case Wait::Cancelled: return std::unexpected(EngineError::stopped());
    case Wait::TimedOut: return std::unexpected(EngineError::pass("the Core ML helper did not answer in time"));
    case Wait::NotJson:
      return std::unexpected(EngineError::pass("the Core ML helper answered what is not JSON: " + first_chars(bad_line, 200)));
    case Wait::Gone: break;
  }
  return std::unexpected(EngineError::pass("the Core ML helper stopped: " + tail->last_words()));
}

std::expected<engine::Segments, EngineError> CoreMlEngine::transcribe(std::span<const float> samples,
                                                                      std::optional<Language> language,
                                                                      const StopTest& stop) {
  std::optional<Language> asked = language;
  if (model_.english_only) {
    if (language == Language::Ar) return std::unexpected(EngineError::english_only("ar"));
    asked = Language::En;
  }
  auto answer = request("transcribe", samples, asked, stop);
  if (!answer) return std::unexpected(answer.error());
  if (model_.english_only) {
    if (auto it = answer->find("language"); it != answer->end() && it->is_string() && *it != "en") {
      return std::unexpected(EngineError::english_only(it->get<std::string>()));
    }
  }
  return segments_of(*answer, asked);
}

std::expected<engine::LanguageProbs, EngineError> CoreMlEngine::language_probs_until(std::span<const float> samples,
                                                                                     const StopTest& stop) {
  if (!can_detect()) return std::unexpected(EngineError::pass("this model does not tell languages apart"));
  auto answer = request("detect", samples, std::nullopt, stop);
  if (!answer) return std::unexpected(answer.error());
  auto probs = answer->find("probs");
  if (probs == answer->end() || !probs->is_object()) {
    return std::unexpected(EngineError::pass("an answer without probabilities"));
  }
  engine::LanguageProbs out;
  for (const auto& [code, p] : probs->items()) {
    if (p.is_number()) out[code] = p.get<double>();
  }
  return out;
}

bool CoreMlEngine::serves(Language language) const { return language == Language::En || !model_.english_only; }

std::expected<void, EngineError> CoreMlEngine::prepare(const StopTest& stop) {
  std::lock_guard lock(live_m_);
  auto running = ready(stop);
  if (!running) return std::unexpected(running.error());
  return {};
}

CoreMlFactory core_ml_factory(std::filesystem::path program, std::filesystem::path work) {
  return [program = std::move(program), work = std::move(work)](const CoreMlModel& model) {
    return std::make_shared<CoreMlEngine>(program, model, work, Limits{});
  };
}

ModelFileFactory model_file_factory() {
  return [](const std::filesystem::path&, std::string_view) -> std::expected<std::shared_ptr<engine::SpeechEngine>, EngineError> {
    return std::unexpected(EngineError::load("this computer has no speech engine"));
  };
}

}  // namespace movrel_desktop_lib::transcribe::coreml
