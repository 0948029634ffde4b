#pragma once
// What the transcriber keeps across launches — the user's processing choice, the speed and check
// results, the mark of a test under way and the found models in use — and its file "state.json".
//
// The record lives in the hub under the hub lock; the hub copies it there and saves the copy after
// unlocking. Saves may then race, so each copy carries a generation taken under the hub lock and
// `StateFile` writes a generation only when no newer one was written: the newest record always
// wins and one writer at a time owns the temporary file, so "state.json" is always whole.
//
//   auto [copy, gen] = hub.snapshot();   // under the hub lock
//   state_file.save(copy, gen);          // after it
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "transcribe/coreml/engine.hpp"
#include "transcribe/found/classify.hpp"
#include "transcribe/found/records.hpp"
#include "transcribe/speed/speed.hpp"

namespace movrel_desktop_lib::transcribe {

enum class Choice : std::uint8_t { Server, Device };

std::string_view name(Choice choice);
// "server" or "device"; other strings and other types refused.
Choice choice_from_json(const base::json::Value& v);

// A model found in another application's folder that a route uses.
struct ChosenModel {
  std::filesystem::path path;  // as the search found it, links not resolved
  std::string name;
  std::string variant;  // the catalogue variant of a whisper.cpp file, else empty
  std::string model;    // the family's display text
  std::string sha256;   // file digest, or the "coreml-" identity of a folder
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  found::Source source;
  found::classify::Format format = found::classify::Format::WhisperCpp;
  found::classify::Serves serves = found::classify::Serves::ArabicAndEnglish;
  std::optional<std::filesystem::path> tokenizer;

  // None for a model with a reason, without serves or digest, or a whisper.cpp file that matched
  // no catalogue entry.
  static std::optional<ChosenModel> of(const found::FoundModel& found);
  // The helper engine's description for a whisperkit or Core ML model at `path`; none otherwise.
  std::optional<coreml::CoreMlModel> core_ml(const std::filesystem::path& path) const;

  base::json::Value to_json() const;
  static ChosenModel from_json(const base::json::Value& v);
  // What the settings window shows: "path", "model", "variant", "source", "bytes", "format", "serves".
  base::json::Value view() const;
  bool operator==(const ChosenModel&) const = default;
};

struct Stored {
  Choice choice = Choice::Server;
  std::optional<speed::SpeedResult> speed;  // an earlier version's single result: read, never written
  std::vector<speed::SpeedResult> speeds;
  std::optional<std::string> testing;
  std::optional<ChosenModel> found;
  std::optional<ChosenModel> english;
  bool english_large = false;

  // "choice", "speeds", "testing", "found", "english", "englishLarge"; "speed" never.
  base::json::Value to_json() const;
  static Stored from_json(const base::json::Value& v);
  bool operator==(const Stored&) const = default;
};

// The record in the file's pretty form; none when a path is not valid UTF-8.
std::optional<std::string> stored_text(const Stored& stored);
// The record a text holds; the default record for anything refused.
Stored read_stored(std::string_view text);

class StateFile {
 public:
  // `folder`: the transcription folder.
  explicit StateFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path path() const { return folder_ / "state.json"; }
  std::filesystem::path temp_path() const { return folder_ / "state.tmp"; }

  // The stored record, or the default one when the file is missing, unreadable or refused.
  Stored load() const;
  // Writes `stored` as generation `generation` unless a newer one was written. Failures are
  // dropped silently: the record in memory stays the truth until the next save.
  void save(const Stored& stored, std::uint64_t generation);

 private:
  const std::filesystem::path folder_;
  std::mutex save_m_;  // the save lock: taken alone, never together with the hub lock
  std::uint64_t written_ = 0;  // guarded by save_m_
};

}  // namespace movrel_desktop_lib::transcribe
