#pragma once
// Looking again at a model found on the disk before it is used: another application may have
// changed, moved or replaced it since it was chosen. The checks run on the worker thread, outside
// the hub lock; every read or change of the hub's state goes through `VerifyHub`, whose calls take
// the lock themselves for that one step, so the checks work on copies and the hub decides under
// its lock whether a finding still applies.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "transcribe/found/classify.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/found/records.hpp"

namespace movrel_desktop_lib::transcribe::found {

// What of a chosen model the checks read.
struct ChosenFile {
  fs::Path path;
  std::string name;
  std::optional<std::string> variant;
  std::string model;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  Source source;
  classify::Format format = classify::Format::WhisperCpp;
};

enum class FileProblem : std::uint8_t { FoundGone, FoundChanged, FoundNotAllowed };
// "FoundGone", "FoundChanged", "FoundNotAllowed".
std::string_view debug_name(FileProblem problem);

// The answers of both checks.
inline constexpr std::uint8_t kUsable = 0;     // unchanged, or no model to check: go on
inline constexpr std::uint8_t kDropped = 1;    // a problem was recorded and the model left its route
inline constexpr std::uint8_t kWait = 2;       // access refused (model kept), or the second digest was stopped
inline constexpr std::uint8_t kProtected = 3;  // in a protected area the access mode keeps out of

class VerifyHub {
 public:
  virtual ~VerifyHub() = default;
  struct Taken {
    std::optional<ChosenFile> model;
    std::uint8_t consent = kKeepOut;  // the access mode
  };
  // Copies of the found model (main route) or the English model, with the access mode.
  virtual Taken found() = 0;
  virtual Taken english() = 0;
  // Quitting, or a meeting is being recorded.
  virtual bool stopping() = 0;
  // Sets or clears the model being hashed again, then sends the change notice.
  virtual void set_checking(std::optional<Checking> checking) = 0;
  // A second digest matched: when the found model is still the one at `path`, its time becomes
  // `modified_ms`; the stored state is saved.
  virtual void found_rehashed(const fs::Path& path, std::uint64_t modified_ms) = 0;
  // The main route's finding: none clears an access problem recorded earlier; FoundNotAllowed
  // keeps the model and records the problem; any other forgets the found model with it.
  virtual void found_outcome(std::optional<FileProblem> problem) = 0;
  // The English model is usable: an access problem recorded for it is cleared (notice sent).
  virtual void english_usable(const ChosenFile& model) = 0;
  // The English model has a problem: it is recorded with the model; unless it is
  // FoundNotAllowed the model leaves the English route and its engine is dropped. Saved, notice sent.
  virtual void english_problem(FileProblem problem, const ChosenFile& model) = 0;
};

struct VerifyDeps {
  const Finder& finder;
  const clock::Clock& clock;
  std::mutex& cache_lock;            // the digest cache's lock, never taken with the hub lock
  std::filesystem::path cache_file;  // "found-models.json" in the transcription folder
};

// The found model in use is still the file or folder that was chosen; a whisper.cpp file whose
// time changed is hashed again.
std::uint8_t verify_found(VerifyHub& hub, const VerifyDeps& deps);
// The same for the English route's model, which is always a Core ML model and never hashed again.
std::uint8_t verify_english(VerifyHub& hub, const VerifyDeps& deps);

}  // namespace movrel_desktop_lib::transcribe::found
