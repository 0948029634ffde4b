#pragma once
// A hub over a temporary transcription folder with fakes for everything it is handed: a fake
// clock, a scripted meeting lookup, fake engines from both factories, and able gate facts. The
// catalogue model is a four-byte stand-in so that its file can be present in a test.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/queue/recording_observer.hpp"
#include "support/transcribe/fake_engine.hpp"
#include "transcribe/fixtures.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe::testing {

inline const std::string kModelBytes = "ggml";
inline const std::string kModelSha = base::crypto::hex(base::crypto::sha256(kModelBytes));

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  auto text = base::fs::read_all(p);
  return text ? *text : std::string();
}

inline speed::SpeedResult passed_result(std::string_view digest, bool passed = true) {
  speed::SpeedResult r;
  r.engine_id = std::string(speed::engine_for(digest));
  r.model_sha256 = std::string(digest);
  r.passed = passed;
  r.audio_ms = 10'000;
  r.took_ms = passed ? 5'000 : 20'000;
  r.real_time_factor = static_cast<double>(r.took_ms) / static_cast<double>(r.audio_ms);
  return r;
}

class HubTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path folder = dir.path() / "transcribe";
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  std::shared_ptr<movrel_desktop_lib::testing::FakeMeetingLookup> lookup =
      std::make_shared<movrel_desktop_lib::testing::FakeMeetingLookup>();
  gate::Facts facts{gate::kMemoryNeeded, gate::Os::Macos, false, true};
  std::optional<engine::EngineError> file_engine_error;
  bool with_coreml = true;
  std::mutex made_m;
  std::vector<std::shared_ptr<FakeEngine>> made;  // every engine the factories made, in order
  std::vector<coreml::CoreMlModel> coreml_asked;
  std::shared_ptr<ModelChecks> checks;
  std::shared_ptr<jobs::JournalFiles> journal_files;
  // Applied to every engine the factories make, before it is used.
  std::function<void(FakeEngine&)> script;
  SampleFn sample;
  SpeakFn speak;
  std::shared_ptr<Transcriber> hub;

  std::filesystem::path model_file() const { return folder / "models" / "tiny.bin"; }
  std::filesystem::path state_file() const { return folder / "state.json"; }
  void put_model() const { write_file(model_file(), kModelBytes); }
  void put_state(std::string_view text) const { write_file(state_file(), text); }

  Deps deps() {
    Deps d;
    d.folder = folder;
    d.download_url = "https://example.invalid/tiny.bin";
    d.finder = std::make_shared<found::Finder>(std::make_shared<found::fs::RealFs>(), found::places::Env{dir.path()},
                                               std::span<const found::places::Place>{}, model::kCatalogue);
    d.gate = facts;
    d.clock = clock;
    d.model = model::DownloadRecord{"tiny", "tiny.bin", "https://example.invalid/tiny.bin", kModelSha, kModelBytes.size()};
    d.lookup = lookup;
    d.file_engines = [this](const std::filesystem::path&, std::string_view name)
        -> std::expected<std::shared_ptr<engine::SpeechEngine>, engine::EngineError> {
      if (file_engine_error) return std::unexpected(*file_engine_error);
      auto e = std::make_shared<FakeEngine>("whisper.cpp", std::string(name));
      if (script) script(*e);
      std::lock_guard lock(made_m);
      made.push_back(e);
      return e;
    };
    if (with_coreml) {
      d.coreml = [this](const coreml::CoreMlModel& m) -> std::shared_ptr<engine::SpeechEngine> {
        auto e = std::make_shared<FakeEngine>("whisperkit", m.name);
        if (script) script(*e);
        std::lock_guard lock(made_m);
        made.push_back(e);
        coreml_asked.push_back(m);
        return e;
      };
    }
    d.checks = checks;
    d.journal_files = journal_files;
    d.sample = sample;
    d.speak = speak;
    return d;
  }

  void start() { hub = Transcriber::make(deps()); }

  // A stored record with the catalogue model's passed result and the choice device, on disk.
  void put_ready_state() {
    Stored s;
    s.choice = Choice::Device;
    s.speeds = {passed_result(kModelSha)};
    put_state(*stored_text(s));
    put_model();
  }

  Stored saved() const { return read_stored(read_file(state_file())); }
};

// A found model as a finished search lists it.
inline found::FoundModel found_model(std::filesystem::path path, found::classify::Format format,
                                     found::classify::Serves serves, std::string digest) {
  found::FoundModel m;
  m.path = std::move(path);
  m.name = m.path.filename().string();
  m.model = "Whisper large-v3";
  m.source = {"Other App", "~/Library"};
  m.format = format;
  m.serves = serves;
  m.provider = found::classify::provider_of(format);
  m.sha256 = std::move(digest);
  m.bytes = 4;
  return m;
}

}  // namespace movrel_desktop_lib::transcribe::testing
