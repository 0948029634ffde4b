// Processing commands over a transcriber whose computer fails the device check.
#include "app_commands/fixture.hpp"

#include <future>

#include "app/setup.hpp"
#include "support/clock/fake_clock.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

class ProcessingCommands : public CommandsTest {
 protected:
  ProcessingCommands() {
    transcribe::Deps d;
    d.folder = dir_ / "transcribe";
    d.download_url = "https://example.invalid/tiny.bin";
    d.finder = std::make_shared<transcribe::found::Finder>(
        std::make_shared<transcribe::found::fs::RealFs>(), transcribe::found::places::Env{dir_.string()},
        std::span<const transcribe::found::places::Place>{}, transcribe::model::kCatalogue);
    d.gate = transcribe::gate::Facts{};  // unknown memory, another system: unable
    d.clock = movrel_desktop_lib::testing::make_fake_clock();
    d.file_engines = [](const std::filesystem::path&, std::string_view)
        -> std::expected<std::shared_ptr<transcribe::engine::SpeechEngine>, transcribe::engine::EngineError> {
      return std::unexpected(transcribe::engine::EngineError::load("no engine here"));
    };
    app_.services.transcriber = transcribe::Transcriber::make(std::move(d));
  }
  ~ProcessingCommands() override { app_.services.transcriber->quit(); }
};

TEST_F(ProcessingCommands, EachCommandAnswersTheViewOrTheTranscribersCode) {
  const auto view = invoke("get_processing_view");
  ASSERT_TRUE(view.starts_with(R"({"ok":true,"value":{)")) << view;
  EXPECT_EQ(invoke("choose_processing", R"({"choice":"server"})"), view);
  EXPECT_EQ(invoke("choose_processing", R"({"choice":"device"})"), err("unable"));
  EXPECT_EQ(invoke("cancel_model_search"), ok("null"));
  EXPECT_EQ(invoke("cancel_model_download"), ok("null"));
  EXPECT_EQ(invoke("get_processing_view"), view);
}

TEST_F(ProcessingCommands, TheInstallGateReadsTheRunningSpeedTestWithoutTheHubLock) {
  const auto running = speed_test_running(app_.services.transcriber);
  EXPECT_FALSE(running());
  app_.services.transcriber->checking_now().store(true);
  // Asked while the hub's lock is held elsewhere (here by this thread), it still answers.
  std::future<bool> answer;
  const bool answered = app_.services.transcriber->with_inner([&](const transcribe::Inner&) {
    answer = std::async(std::launch::async, running);
    return answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(answer.get());
  app_.services.transcriber->checking_now().store(false);
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
