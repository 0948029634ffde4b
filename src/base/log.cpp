#include "base/log.hpp"
#include "base/log_format.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::base::log {

struct Capture::State {
  mutable std::mutex mu;
  std::vector<Record> records;
};

namespace {

Level level_from_env() {
  const char* v = std::getenv("MOVREL_LOG");
  if (v == nullptr) return Level::debug;
  const std::string_view s(v);
  if (s == "trace") return Level::trace;
  if (s == "info") return Level::info;
  if (s == "warn") return Level::warn;
  if (s == "error") return Level::error;
  return Level::debug;
}

struct Sinks {
  Sinks() { stderr_sink->set_pattern("%v"); }
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::sink> stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> file_sink;
  std::vector<Capture::State*> captures;
  std::atomic<Level> min_level{level_from_env()};
};

Sinks& sinks() {
  static auto* s = new Sinks();  // outlives every static that may log at exit
  return *s;
}

// One record is one line: control characters (and the Unicode line breaks) written as escapes, so a
// text from outside cannot end a record and forge the next one; and a record is kept to a size a
// log can carry.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      const bool nel = c == 0xC2;
      out += nel ? "\\u{85}" : (rest[2] == '\xA8' ? "\\u{2028}" : "\\u{2029}");
      i += nel ? 1 : 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (out.size() > kMaxRecordBytes) out = text::clip(out, kMaxRecordBytes);
  return out;
}

std::string line_for(Level level, std::string_view target, std::string_view text) {
  return format_line(std::chrono::system_clock::now(), level, target, text);
}

void emit(spdlog::sinks::sink& sink, Level level, const std::string& line) {
  spdlog::details::log_msg msg(spdlog::source_loc{}, "", static_cast<spdlog::level::level_enum>(level), line);
  sink.log(msg);
  sink.flush();  // a record must be on disk before a crash can take it
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view text) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), text);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

void write(Level level, std::string_view raw_target, std::string_view raw_text) {
  const std::string target = escape(raw_target);
  const std::string text = escape(raw_text);
  Sinks& s = sinks();
  {
    std::lock_guard lock(s.mu);
    for (Capture::State* c : s.captures) {
      std::lock_guard cl(c->mu);
      c->records.push_back(Record{level, target, text});
    }
  }
  if (level < s.min_level.load(std::memory_order_relaxed)) return;
  const std::string line = line_for(level, target, text);
  std::shared_ptr<spdlog::sinks::sink> file;
  {
    std::lock_guard lock(s.mu);
    file = s.file_sink;
  }
  emit(*s.stderr_sink, level, line);
  if (!file) return;
  try {
    emit(*file, level, line);
  } catch (const std::exception&) {
    // A full disk or a rotation the folder refused: the record still went to standard error, and
    // a caller of the log is never the one to pay for it.
  }
}

bool open_file(const std::filesystem::path& file) { return open_file(file, kMaxLogFileBytes, kKeptLogFiles); }

bool open_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t kept) {
  try {
    spdlog::file_event_handlers on_file;
    // spdlog opens with fopen's "ab", without close-on-exec; each file a rotation begins comes here too.
    on_file.after_open = [](const spdlog::filename_t&, std::FILE* opened) {
      (void)::fcntl(::fileno(opened), F_SETFD, FD_CLOEXEC);
    };
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, kept, false, on_file);
    sink->set_pattern("%v");
    Sinks& s = sinks();
    std::lock_guard lock(s.mu);
    s.file_sink = std::move(sink);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void set_min_level(Level level) { sinks().min_level.store(level); }

Capture::Capture() : state_(new State) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  s.captures.push_back(state_);
}

Capture::~Capture() {
  Sinks& s = sinks();
  {
    std::lock_guard lock(s.mu);
    std::erase(s.captures, state_);
  }
  delete state_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

bool Capture::has(std::string_view text, std::string_view target) const {
  std::lock_guard lock(state_->mu);
  return std::ranges::any_of(state_->records, [&](const Record& r) {
    return r.text == text && (target.empty() || r.target == target);
  });
}

bool Capture::has_part(std::string_view part) const {
  std::lock_guard lock(state_->mu);
  return std::ranges::any_of(state_->records,
                             [&](const Record& r) { return r.text.find(part) != std::string::npos; });
}

void Capture::clear() {
  std::lock_guard lock(state_->mu);
  state_->records.clear();
}

}  // namespace movrel_desktop_lib::base::log
