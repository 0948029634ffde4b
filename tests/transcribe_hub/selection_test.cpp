// Choosing where recordings are transcribed, picking found models, removing the model in use, and
// the engines of the two routes.
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

namespace classify = found::classify;
using classify::Format;
using classify::Serves;

class SelectionTest : public HubTest {
 protected:
  // Found models on disk, so that their paths resolve.
  found::FoundModel on_disk(std::string name, Format format, Serves serves, std::string digest) {
    const auto path = dir.path() / "other-app" / name;
    write_file(path, "model");
    return found_model(path, format, serves, std::move(digest));
  }
  found::FoundModel ggml(std::string name, const model::CatalogueRow& row) {
    auto m = on_disk(std::move(name), Format::WhisperCpp, Serves::ArabicAndEnglish, std::string(row.sha256));
    m.catalogue = row;
    m.variant = std::string(row.variant);
    return m;
  }
  void finished_search(std::vector<found::FoundModel> models) {
    hub->with_inner([&](Inner& in) { in.search = SearchDone{found::Search{std::move(models), {}, false, false}}; });
  }
  template <class T>
  T inner(T Inner::*field) {
    return hub->with_inner([&](Inner& in) { return in.*field; });
  }
};

TEST_F(SelectionTest, ChoosingThisComputer) {
  struct Case {
    const char* name;
    gate::Facts facts;
    std::optional<bool> workspace_on;
    bool model_present;
    std::expected<bool, std::string> answer;
  } cases[] = {
      {"an Intel Mac", {gate::kMemoryNeeded, gate::Os::Macos, true, true}, true, false, std::unexpected("unable")},
      {"the workspace turned it off", facts, false, false, std::unexpected("workspace_off")},
      {"no model yet: download", facts, true, false, true},
      {"settings not known yet: download", facts, std::nullopt, false, true},
      {"the catalogue model present", facts, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    facts = c.facts;
    if (c.model_present) put_model();
    start();
    if (c.workspace_on) hub->install_settings(*c.workspace_on, {});
    EXPECT_EQ(hub->choose(Choice::Device), c.answer);
    EXPECT_EQ(inner(&Inner::consent), 1);
    EXPECT_EQ(std::filesystem::exists(state_file()), c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(saved().choice, Choice::Device);
    }
  }
}

TEST_F(SelectionTest, ChoosingPutsTheBestFoundModelsOnTheRoutes) {
  start();
  const auto fluid = [&] {
    auto m = on_disk("parakeet-tdt-0.6b-v2", Format::CoreMl, Serves::English, "coreml-fluid");
    m.name = "parakeet-tdt-0.6b-v2";
    return m;
  }();
  const auto kit = on_disk("openai_whisper-small.en", Format::Whisperkit, Serves::English, "coreml-kit");
  const auto q8 = ggml("q8.bin", model::kCatalogue[4]);
  const auto q5 = ggml("q5.bin", model::kCatalogue[1]);
  finished_search({fluid, q8, kit, q5});
  base::log::Capture logs;
  EXPECT_EQ(hub->choose(Choice::Device), false);
  const Stored s = hub->stored();
  ASSERT_TRUE(s.english && s.found);
  EXPECT_EQ(s.english->path, kit.path);
  EXPECT_EQ(s.found->path, q5.path);
  EXPECT_EQ(s.found->name, model::kCatalogue[1].name);
  EXPECT_TRUE(logs.has("English calls will use Whisper large-v3 (found on this computer)"));
  EXPECT_EQ(saved(), s);
  // The test of the new model is owed.
  EXPECT_TRUE(std::holds_alternative<PhaseTesting>(inner(&Inner::phase)));
}

TEST_F(SelectionTest, TheModelOfTheLastProblemIsNotChosenAgain) {
  start();
  const auto q5 = ggml("q5.bin", model::kCatalogue[1]);
  finished_search({q5});
  hub->with_inner([&](Inner& in) {
    in.problem_model = ChosenModel::of(q5);
    in.problem = Problem::FoundFailed;
  });
  EXPECT_EQ(hub->choose(Choice::Device), true);  // nothing found: the download
  EXPECT_FALSE(hub->stored().found);
  EXPECT_FALSE(inner(&Inner::problem));
}

TEST_F(SelectionTest, PickingAndUsingFoundModels) {
  start();
  const auto kit = on_disk("kit.en", Format::Whisperkit, Serves::English, "coreml-kit");
  const auto slow = on_disk("slow.en", Format::Whisperkit, Serves::English, "coreml-slow");
  const auto broken = on_disk("broken.en", Format::Whisperkit, Serves::English, "coreml-broken");
  const auto main = on_disk("main", Format::CoreMl, Serves::ArabicAndEnglish, "coreml-main");
  finished_search({kit, slow, broken, main});
  hub->with_inner([&](Inner& in) {
    in.stored.speeds = {passed_result("coreml-slow", false), speed::SpeedResult::could_not_run_for("coreml-broken")};
  });
  EXPECT_EQ(hub->pick_english(dir.path() / "nowhere"), "not_found");
  EXPECT_EQ(hub->pick_english(slow.path), "too_slow");
  EXPECT_EQ(hub->use_found_model(broken.path), "could_not_run");  // an English model: as picked
  EXPECT_EQ(hub->pick_english(kit.path), std::nullopt);
  EXPECT_EQ(hub->stored().english->path, kit.path);
  EXPECT_EQ(inner(&Inner::consent), 1);

  EXPECT_EQ(hub->pick_english(std::nullopt), std::nullopt);
  EXPECT_FALSE(hub->stored().english);
  EXPECT_TRUE(hub->stored().english_large);
  // The large model serves English: choosing puts no found model on the English route.
  hub->choose(Choice::Device);
  EXPECT_FALSE(hub->stored().english);

  hub->with_inner([](Inner& in) { in.phase = PhaseTesting{}; });
  EXPECT_EQ(hub->use_found_model(main.path), "busy");
  hub->with_inner([](Inner& in) { in.phase = PhaseIdle{}; });
  EXPECT_EQ(hub->use_found_model(main.path), std::nullopt);
  EXPECT_EQ(hub->stored().found->path, main.path);
  EXPECT_EQ(saved().choice, Choice::Device);
}

TEST_F(SelectionTest, WithoutTheHelperCoreMlModelsAreNotFound) {
  with_coreml = false;
  start();
  const auto kit = on_disk("kit.en", Format::Whisperkit, Serves::English, "coreml-kit");
  const auto main = on_disk("main", Format::CoreMl, Serves::ArabicAndEnglish, "coreml-main");
  finished_search({kit, main});
  EXPECT_EQ(hub->pick_english(kit.path), "not_found");
  EXPECT_EQ(hub->use_found_model(main.path), "not_found");
}

TEST_F(SelectionTest, DownloadNeededFollowsTheWorkspaceLanguages) {
  start();
  struct Case {
    std::vector<Language> languages;
    Format english;
    bool needed;
  } cases[] = {
      {{Language::En}, Format::Whisperkit, false},
      {{Language::En}, Format::CoreMl, true},
      {{Language::Ar, Language::En}, Format::Whisperkit, true},
      {{}, Format::Whisperkit, true},
  };
  for (const auto& c : cases) {
    hub->with_inner([&](Inner& in) {
      in.workspace = Workspace{true, c.languages};
      in.stored.english = ChosenModel{};
      in.stored.english->format = c.english;
      EXPECT_EQ(hub->download_needed(in), c.needed);
    });
  }
}

TEST_F(SelectionTest, RemovingTheModel) {
  put_ready_state();
  start();
  hub->install_settings(true, {});
  queue::LocalMeeting m;
  m.local_id = "m-1";
  hub->meeting_added(m);
  ASSERT_TRUE(hub->journal().load("m-1"));
  EXPECT_TRUE(hub->remove_model());
  EXPECT_FALSE(std::filesystem::exists(model_file()));
  EXPECT_EQ(saved().choice, Choice::Server);
  EXPECT_EQ(saved().speeds, std::vector{passed_result(kModelSha)});  // results are kept
  EXPECT_FALSE(hub->journal().load("m-1"));

  // A found model's file belongs to another application: never deleted, nor the catalogue file.
  put_model();
  const auto q5 = ggml("q5.bin", model::kCatalogue[1]);
  hub->with_inner([&](Inner& in) { in.stored.found = ChosenModel::of(q5); });
  EXPECT_TRUE(hub->remove_model());
  EXPECT_TRUE(std::filesystem::exists(q5.path));
  EXPECT_TRUE(std::filesystem::exists(model_file()));
  EXPECT_FALSE(hub->stored().found);
}

TEST_F(SelectionTest, AFoundModelThatWasDeletedLeavesItsRoute) {
  start();
  const auto q5 = ggml("q5.bin", model::kCatalogue[1]);
  hub->with_inner([&](Inner& in) {
    in.stored.choice = Choice::Device;
    in.stored.found = ChosenModel::of(q5);
  });
  std::filesystem::remove(q5.path);
  hub->settle_found(found::kKeepOut);
  EXPECT_FALSE(hub->stored().found);
  EXPECT_EQ(hub->stored().choice, Choice::Server);
  EXPECT_EQ(inner(&Inner::problem), Problem::FoundGone);
  EXPECT_EQ(saved(), hub->stored());
}

TEST_F(SelectionTest, DownloadIsNotOwedAfterItWasGivenUp) {
  start();
  hub->install_settings(true, {});
  hub->with_inner([](Inner& in) {
    in.stored.choice = Choice::Device;
    in.stored.english = ChosenModel{};
    in.stored.english->format = Format::CoreMl;
  });
  EXPECT_TRUE(hub->download_owed());
  hub->with_inner([](Inner& in) { in.download_given_up = true; });
  EXPECT_FALSE(hub->download_owed());
  hub->choose(Choice::Device);
  EXPECT_TRUE(hub->download_owed());
}

// ---- engines ----

TEST_F(SelectionTest, TheMainEngineIsMadeOnceAndShared) {
  put_model();
  start();
  auto a = hub->engine();
  auto b = hub->engine();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(inner(&Inner::engine_made_ms), clock->mono_ms());
}

TEST_F(SelectionTest, TwoConcurrentEngineMakersLeaveOneEngineKept) {
  put_model();
  start();
  std::shared_ptr<engine::SpeechEngine> got[2];
  std::thread t0([&] { got[0] = *hub->engine(); });
  std::thread t1([&] { got[1] = *hub->engine(); });
  t0.join();
  t1.join();
  ASSERT_TRUE(got[0] && got[1]);
  const auto kept = inner(&Inner::engine);
  EXPECT_TRUE(kept == got[0] || kept == got[1]);
  EXPECT_LE(made.size(), 2u);
  EXPECT_EQ(*hub->engine(), kept);
}

TEST_F(SelectionTest, LoadFailuresBackOffAndASuccessResets) {
  put_model();
  file_engine_error = engine::EngineError::load("this computer has no speech engine");
  start();
  base::log::Capture logs;
  const std::uint64_t delays[] = {60'000, 300'000, 300'000};
  for (const auto delay : delays) {
    const auto outcome = hub->engine_of(false);
    EXPECT_FALSE(outcome.engine);
    EXPECT_TRUE(outcome.wait);
    EXPECT_EQ(inner(&Inner::retry_at_ms), clock->mono_ms() + delay);
    EXPECT_EQ(inner(&Inner::problem), Problem::LoadFailed);
  }
  EXPECT_TRUE(logs.has("the speech model could not be loaded: the model could not be loaded: "
                       "this computer has no speech engine"));
  file_engine_error.reset();
  start();  // a fresh hub over the same factory, now able to load
  hub->with_inner([](Inner& in) {
    in.failed_loads = 3;
    in.problem = Problem::LoadFailed;
  });
  EXPECT_TRUE(hub->engine_of(false).engine);
  EXPECT_EQ(inner(&Inner::failed_loads), 0u);
  EXPECT_FALSE(inner(&Inner::problem));
}

TEST_F(SelectionTest, FoundCoreMlModelsGoToTheHelper) {
  start();
  const auto main = on_disk("main", Format::CoreMl, Serves::ArabicAndEnglish, "coreml-main");
  hub->with_inner([&](Inner& in) { in.stored.found = ChosenModel::of(main); });
  ASSERT_TRUE(hub->engine());
  ASSERT_EQ(coreml_asked.size(), 1u);
  EXPECT_EQ(coreml_asked[0].provider, classify::Provider::Fluidaudio);

  // Unreachable: no engine.
  hub->with_inner([&](Inner& in) {
    in.engine.reset();
    in.stored.found->path = dir.path() / "gone";
  });
  EXPECT_EQ(hub->engine().error(), engine::EngineError::load("the model cannot be reached now"));
}

TEST_F(SelectionTest, EnglishEngine) {
  start();
  EXPECT_EQ(hub->english_engine().error(), engine::EngineError::load("no English model is picked"));
  const auto kit = on_disk("kit.en", Format::Whisperkit, Serves::English, "coreml-kit");
  hub->with_inner([&](Inner& in) { in.stored.english = ChosenModel::of(kit); });
  EXPECT_TRUE(hub->english_reachable());
  auto e = hub->english_engine();
  ASSERT_TRUE(e);
  EXPECT_TRUE(coreml_asked.at(0).english_only);
  EXPECT_EQ(*hub->english_engine(), *e);

  // A model that cannot load is dropped with a could-not-run result.
  base::log::Capture logs;
  hub->english_will_not_load("the helper crashed");
  EXPECT_TRUE(logs.has("the English model could not be loaded: the helper crashed"));
  EXPECT_FALSE(hub->stored().english);
  EXPECT_TRUE(speed::current(hub->stored().speeds, "coreml-kit")->could_not_run);
  EXPECT_EQ(inner(&Inner::problem), Problem::FoundFailed);
  EXPECT_FALSE(inner(&Inner::english_engine));
  EXPECT_EQ(saved(), hub->stored());
}

TEST_F(SelectionTest, EngineOfFollowsTheModelChecks) {
  struct Script final : ModelChecks {
    Verified found = Verified::Usable, english = Verified::Usable;
    Verified verify_found(Transcriber&) override { return found; }
    Verified verify_english(Transcriber&) override { return english; }
  };
  auto script = std::make_shared<Script>();
  checks = script;
  put_model();
  start();
  struct Case {
    Verified verdict;
    bool engine;
    bool wait;
  } cases[] = {
      {Verified::Usable, true, false},
      {Verified::Dropped, false, false},
      {Verified::Refused, false, true},
      {Verified::Protected, false, true},
  };
  for (const auto& c : cases) {
    script->found = c.verdict;
    const auto outcome = hub->engine_of(false);
    EXPECT_EQ(outcome.engine != nullptr, c.engine);
    EXPECT_EQ(outcome.wait, c.wait);
  }
  // Refused with access not allowed advances the back-off.
  hub->with_inner([](Inner& in) { in.problem = Problem::FoundNotAllowed; });
  script->found = Verified::Refused;
  hub->engine_of(false);
  EXPECT_EQ(inner(&Inner::retry_at_ms), clock->mono_ms() + 60'000);
}

TEST_F(SelectionTest, ModelsThatWentAwayAreDroppedBeforeAnEngineIsMade) {
  start();
  const auto main = on_disk("main", Format::CoreMl, Serves::ArabicAndEnglish, "coreml-main");
  const auto kit = on_disk("kit.en", Format::Whisperkit, Serves::English, "coreml-kit");
  hub->with_inner([&](Inner& in) {
    in.stored.choice = Choice::Device;
    in.stored.found = ChosenModel::of(main);
    in.stored.english = ChosenModel::of(kit);
  });
  std::filesystem::remove(main.path);
  std::filesystem::remove(kit.path);
  for (const bool english : {false, true}) {
    const auto outcome = hub->engine_of(english);
    EXPECT_FALSE(outcome.engine);
    EXPECT_FALSE(outcome.wait);  // a problem was recorded: the next pass goes on at once
    EXPECT_EQ(inner(&Inner::problem), Problem::FoundGone);
  }
  EXPECT_FALSE(hub->stored().found);
  EXPECT_FALSE(hub->stored().english);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(saved(), hub->stored());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
