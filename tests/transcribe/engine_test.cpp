#include "transcribe/engine/speech_engine.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/transcribe/fake_engine.hpp"

namespace movrel_desktop_lib::transcribe::engine {
namespace {

using api::types::Language;


TEST(EngineError, DisplayTexts) {
  EXPECT_EQ(EngineError::stopped().message(), "stopped");
  EXPECT_EQ(EngineError::load("no file").message(), "the model could not be loaded: no file");
  EXPECT_EQ(EngineError::pass("timeout").message(), "the pass failed: timeout");
  EXPECT_EQ(EngineError::english_only("ar").message(), "an English-only model heard ar");
}

TEST(FakeEngine, KeepsTheRulesCallersRelyOn) {
  testing::FakeEngine e("whisperkit", "large-v3");
  EXPECT_EQ(engine_id(e), "whisperkit/large-v3");
  const StopTest never = [] { return false; };
  // English-only: asked for Arabic it refuses with the code; English is always served.
  e.served = {};
  EXPECT_TRUE(e.serves(Language::En));
  EXPECT_EQ(e.transcribe({}, Language::Ar, never).error().message(), "an English-only model heard ar");
  // Probabilities without a stop test are those with a never-true one; no detection is a Pass.
  e.probs = {LanguageProbs{{"ar", 0.7}, {"fr", 0.2}}, LanguageProbs{{"ar", 0.7}, {"fr", 0.2}}};
  EXPECT_EQ(*e.language_probs({}), *e.language_probs_until({}, never));
  e.detects = false;
  EXPECT_EQ(e.language_probs({}).error().kind(), EngineError::Kind::Pass);
  // A scripted load failure reaches every pass.
  e.load_error = EngineError::load("missing weights");
  EXPECT_EQ(e.prepare(never).error(), EngineError::load("missing weights"));
  EXPECT_EQ(e.transcribe({}, std::nullopt, never).error(), EngineError::load("missing weights"));
}

TEST(FakeEngine, HonoursAStopOrEndFromAnotherThread) {
  testing::FakeEngine e;
  e.hold = true;
  std::atomic<bool> stop{false};
  const StopTest test = [&] { return stop.load(); };
  std::thread t([&] {
    // Waits until the call is in progress, then asks it to stop.
    EXPECT_TRUE(movrel_desktop_lib::testing::eventually([&] { return !e.transcribe_calls().empty(); }));
    stop = true;
  });
  EXPECT_EQ(e.transcribe(std::vector<float>(160), std::nullopt, test).error().kind(), EngineError::Kind::Stopped);
  t.join();
  stop = false;
  std::thread ender([&] {
    EXPECT_TRUE(movrel_desktop_lib::testing::eventually([&] { return !e.probe_calls().empty(); }));
    e.end();
  });
  EXPECT_EQ(e.language_probs_until({}, test).error().kind(), EngineError::Kind::Pass);
  ender.join();
  EXPECT_TRUE(e.ended());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::engine

namespace movrel_desktop_lib::transcribe::engine {
namespace {

TEST(DeviceKind, ReadsExactNamesAndTheObjectForm) {
  const auto read = [](std::string_view text) { return base::json::read(text, device_kind_from_json); };
  EXPECT_EQ(*read(R"("mac_metal")"), DeviceKind::MacMetal);
  EXPECT_EQ(*read(R"("windows_cpu")"), DeviceKind::WindowsCpu);
  EXPECT_EQ(*read(R"({"windows_cpu":null})"), DeviceKind::WindowsCpu);
  for (const char* bad : {R"("Mac_Metal")", R"("mac-metal")", R"({"mac_metal":1})", "3"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
  EXPECT_EQ(read(R"("macmetal")").error().text, "unknown variant `macmetal`, expected `mac_metal` or `windows_cpu`");
  EXPECT_EQ(base::json::dump(device_kind_to_json(DeviceKind::MacMetal)), R"("mac_metal")");
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::engine
