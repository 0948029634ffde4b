// The helper-driven engine against a scripted stand-in helper (and once against the real one).
#include "transcribe/coreml/engine.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "transcribe/fixtures.hpp"

namespace movrel_desktop_lib::transcribe::coreml {
namespace {

namespace json = base::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using found::classify::Provider;
using namespace std::chrono_literals;

const StopTest kGo = [] { return false; };

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class CoreMlEngineTest : public ::testing::Test {
 protected:
  // Writes the helper's script (read at each start) with the log pointed into the temp folder.
  void script(json::Value s) {
    s["log"] = log_path().string();
    std::ofstream(dir / "model.json") << json::dump(s);
  }
  std::filesystem::path log_path() const { return dir / "log.txt"; }
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (auto& l : lines_of(log_path())) if (l.starts_with("start")) out.push_back(l);
    return out;
  }
  std::vector<json::Value> requests() const {
    std::vector<json::Value> out;
    for (auto& l : lines_of(log_path())) if (l.starts_with("{")) out.push_back(*json::parse(l));
    return out;
  }
  CoreMlModel model(bool english_only = false, Provider provider = Provider::Whisperkit) const {
    return {.path = dir / "model.json", .name = "tiny", .tokenizer = std::nullopt, .english_only = english_only,
            .provider = provider};
  }
  std::unique_ptr<CoreMlEngine> make(CoreMlModel m, Limits limits = {}) const {
    return std::make_unique<CoreMlEngine>(FAKE_COREML, std::move(m), dir / "work", limits);
  }

  transcribe::testing::TempDir dir;
  std::vector<float> audio = std::vector<float>(1600, 0.25f);
};

TEST(CoreMlProtocol, CommandLineAndLimits) {
  CoreMlModel m{.path = "/m/model", .name = "n", .tokenizer = std::nullopt, .english_only = false,
                .provider = Provider::WhisperCpp};
  EXPECT_EQ(helper_args(m), (std::vector<std::string>{"serve", "--engine", "whisper.cpp", "--model", "/m/model"}));
  m.tokenizer = "/m/tok";
  m.provider = Provider::Fluidaudio;
  EXPECT_EQ(helper_args(m),
            (std::vector<std::string>{"serve", "--engine", "fluidaudio", "--model", "/m/model", "--tokenizer", "/m/tok"}));
  EXPECT_EQ(Limits{}.answer_for(48'000), 129s);
}

TEST(CoreMlProtocol, SegmentsOfAnswers) {
  struct Case {
    const char* answer;
    std::optional<Language> asked;
    std::string want;  // the segments as "start-end:text:lang:logprob" joined by ";", or the error
  };
  const Case cases[] = {
      {R"({"segments":[{"start":-1,"end":2.5,"text":"  hi ","avgLogprob":-0.2}]})", Language::Ar, "0-2.5:hi:ar:-0.2"},
      {R"({"language":"en","segments":[{"start":3,"end":1,"text":"a"},{"start":4,"end":5,"text":"   "}]})",
       Language::Ar, "3-3:a:en:none"},
      {R"({"language":"fr","segments":[{"start":1,"end":2,"text":"b","avgLogprob":"x"}]})", std::nullopt,
       "1-2:b:none:none"},
      {R"({"segments":[]})", std::nullopt, ""},
      {R"({"language":"en"})", std::nullopt, "the pass failed: an answer without segments"},
      {R"({"segments":{}})", std::nullopt, "the pass failed: an answer without segments"},
      {R"({"segments":[{"start":1,"end":2,"text":"ok"},{"start":"1","end":2,"text":"x"}]})", std::nullopt,
       "the pass failed: a segment without its start, end or text"},
      {R"({"segments":[{"start":1,"end":2}]})", std::nullopt,
       "the pass failed: a segment without its start, end or text"},
  };
  for (const auto& c : cases) {
    auto got = segments_of(*json::parse(c.answer), c.asked);
    std::string text;
    if (!got) {
      text = got.error().message();
    } else {
      for (const auto& s : *got) {
        std::ostringstream o;
        o << s.start << "-" << s.end << ":" << s.text << ":"
          << (s.language ? engine::language_code(*s.language) : "none") << ":";
        if (s.avg_logprob) o << *s.avg_logprob; else o << "none";
        text += (text.empty() ? "" : ";") + o.str();
        EXPECT_FALSE(s.recovered);
      }
    }
    EXPECT_EQ(text, c.want) << c.answer;
  }
}

TEST(CoreMlProtocol, SweepRemovesOnlyLeftOverFiles) {
  transcribe::testing::TempDir dir;
  for (const char* name : {"123-4.f32", "check-en-1.wav", "check.wav", "notes.txt", ".f32"}) {
    std::ofstream(dir / name) << "x";
  }
  std::filesystem::create_directory(dir / "x.f32");
  std::filesystem::create_symlink(dir / "notes.txt", dir / "link.f32");
  sweep(dir.path());
  sweep(dir / "missing");
  for (const char* gone : {"123-4.f32", "check-en-1.wav", ".f32"}) EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
  for (const char* kept : {"check.wav", "notes.txt", "x.f32", "link.f32"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / kept))) << kept;
  }
}

TEST_F(CoreMlEngineTest, RequestsCarryTheirAudioAndIdsCountAcrossRestarts) {
  // Request 2 of the first helper prints a foreign id, a JSON text without id and then progress
  // text that is not JSON: the request fails, the helper goes and the next request starts another.
  script({{"requests",
           {{"1", {{"before", {R"({"id":99,"segments":[]})", R"({"progress":0.5})", R"({"id":-1})", "[1]"}},
                   {"answer", {{"language", "ar"}, {"segments", {{{"start", 0}, {"end", 1}, {"text", "marhaba"}}}}}}}},
            {"2", {{"before", {std::string("working ") + std::string(300, 'x')}}}}}}});
  auto engine = make(model());

  auto first = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].text, "marhaba");
  EXPECT_EQ((*first)[0].language, Language::Ar);

  auto second = engine->transcribe(audio, Language::En, kGo);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "the pass failed: the Core ML helper answered what is not JSON: working " + std::string(192, 'x'));
  EXPECT_EQ(engine->pid(), 0u);

  EXPECT_TRUE(engine->transcribe(audio, Language::Ar, kGo));

  const auto started = starts();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_THAT(started[0], StartsWith("start serve --engine whisperkit --model " + (dir / "model.json").string()));
  EXPECT_THAT(started[0], HasSubstr("HF_HUB_OFFLINE=1"));
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(json::dump(reqs[0]), R"({"audio":")" + (dir / "work").string() + "/" + std::to_string(::getpid()) +
                                     R"(-1.f32","id":1,"language":null,"op":"transcribe"})");
  EXPECT_EQ(reqs[1]["id"], 2);
  EXPECT_EQ(reqs[1]["language"], "en");
  EXPECT_EQ(reqs[2]["id"], 3);
  EXPECT_EQ(reqs[2]["language"], "ar");
  // Every request's audio file is gone once it ends, whatever the outcome.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}

TEST_F(CoreMlEngineTest, AudioReachesTheHelperAsRawFloats) {
  script({});
  auto engine = make(model());
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].text, "bytes " + std::to_string(audio.size() * sizeof(float)));
}

TEST_F(CoreMlEngineTest, ALinkPlantedAtTheAudioNameIsReplacedNotFollowed) {
  script(json::Value::object());
  std::ofstream(dir / "precious") << "keep me";
  std::filesystem::create_directories(dir / "work");
  std::filesystem::create_symlink(dir / "precious", dir / "work" / (std::to_string(::getpid()) + "-1.f32"));
  auto engine = make(model());
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)[0].text, "bytes 6400");
  EXPECT_EQ(lines_of(dir / "precious"), std::vector<std::string>{"keep me"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}

TEST_F(CoreMlEngineTest, ErrorAnswersAndBadAnswersKeepTheHelper) {
  script({{"requests",
           {{"1", {{"answer", {{"error", "busy"}, {"message", "try later"}}}}},
            {"2", {{"answer", {{"error", "oops"}}}}},
            {"3", {{"answer", {{"text", "no segments"}}}}},
            {"4", {{"answer", {{"probs", {{"en", 0.75}, {"ar", 0.25}, {"xx", "high"}}}}}}}}}});
  auto engine = make(model());
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error().message(), "the pass failed: busy: try later");
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error().message(), "the pass failed: oops: ");
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error().message(),
            "the pass failed: an answer without segments");
  auto probs = engine->language_probs(audio);
  ASSERT_TRUE(probs) << probs.error().message();
  EXPECT_EQ(*probs, (engine::LanguageProbs{{"ar", 0.25}, {"en", 0.75}}));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(requests().back()["op"], "detect");
  EXPECT_TRUE(requests().back()["language"].is_null());
}

TEST_F(CoreMlEngineTest, EnglishOnlyModelsAndDetection) {
  script({{"requests", {{"2", {{"answer", {{"language", "ar"}, {"segments", json::Value::array()}}}}}}}});
  auto engine = make(model(true, Provider::Fluidaudio));
  EXPECT_FALSE(engine->serves(Language::Ar));
  EXPECT_TRUE(engine->serves(Language::En));
  EXPECT_FALSE(engine->can_detect());
  EXPECT_EQ(engine->transcribe(audio, Language::Ar, kGo).error(), EngineError::english_only("ar"));
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(engine->transcribe(audio, std::nullopt, kGo));
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error(), EngineError::english_only("ar"));
  EXPECT_EQ(engine->language_probs(audio).error().message(),
            "the pass failed: this model does not tell languages apart");
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["language"], "en");
  EXPECT_EQ(engine->provider(), "fluidaudio");
  EXPECT_EQ(engine->model(), "tiny");
}

TEST_F(CoreMlEngineTest, LoadFailuresAreRememberedAndStartNothingMore) {
  struct Case {
    json::Value script;
    std::string want;
  };
  const Case cases[] = {
      {{{"first", R"({"error":"not_supported","message":"no"})"}}, "not_supported: no"},
      {{{"first", R"({"ready":false})"}}, R"(unreadable: {"ready":false})"},
      {{{"first", "loading..."}}, "unreadable: loading..."},
      {{{"exit_at_start", true}, {"stderr", {"cannot open", "giving up"}}},
       "the Core ML helper stopped while loading: cannot open | giving up"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_path());
    script(c.script);
    auto engine = make(model());
    auto first = engine->prepare(kGo);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), EngineError::load(c.want));
    EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error(), EngineError::load(c.want));
    EXPECT_EQ(starts().size(), 1u) << c.want;
    EXPECT_EQ(engine->pid(), 0u);
  }

  auto missing = std::make_unique<CoreMlEngine>(dir / "no-such-helper", model(), dir / "work", Limits{});
  EXPECT_EQ(missing->prepare(kGo).error(),
            EngineError::load("the Core ML helper could not start: No such file or directory"));
}

TEST_F(CoreMlEngineTest, ALoadThatNeverAnswersTimesOut) {
  script({{"hang_at_start", true}});
  auto engine = make(model(), Limits{.load = 200ms, .answer = 1s, .per_audio_second = 0});
  EXPECT_EQ(engine->prepare(kGo).error(), EngineError::load("the Core ML model did not load in time"));
  EXPECT_EQ(engine->pid(), 0u);
}

TEST_F(CoreMlEngineTest, StoppingBeforeOrWhileLoadingRemembersNothing) {
  script({});
  auto engine = make(model());
  EXPECT_EQ(engine->prepare([] { return true; }).error(), EngineError::stopped());
  EXPECT_TRUE(starts().empty());
  script({{"hang_at_start", true}});
  // Stopped once the helper has started (its start is logged), never before it could.
  EXPECT_EQ(engine->prepare([&] { return !starts().empty(); }).error(), EngineError::stopped());
  EXPECT_EQ(engine->pid(), 0u);
  script({});
  EXPECT_TRUE(engine->prepare(kGo));
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(CoreMlEngineTest, AHelperThatStopsAnsweringTimesOutAndIsReplaced) {
  script({{"requests", {{"1", {{"silent", true}}}}}});
  auto engine = make(model(), Limits{.load = 20s, .answer = 200ms, .per_audio_second = 0});
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error(),
            EngineError::pass("the Core ML helper did not answer in time"));
  EXPECT_EQ(engine->pid(), 0u);
  script({});
  EXPECT_TRUE(engine->transcribe(audio, std::nullopt, kGo));
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(CoreMlEngineTest, EndFromAnotherThreadFailsTheRequestAndTheNextCallStartsAgain) {
  script({{"requests", {{"1", {{"silent", true}}}}}});
  auto engine = make(model());
  std::thread quitter([&] {
    ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] { return requests().size() == 1; }));
    engine->end();
    engine->end();  // the pid is already 0: nothing more is signalled
  });
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  quitter.join();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("the pass failed: the Core ML helper stopped: "));
  EXPECT_EQ(engine->pid(), 0u);
  script({});
  EXPECT_TRUE(engine->transcribe(audio, std::nullopt, kGo));
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(CoreMlEngineTest, CancelWhileWaitingStopsAndKillsTheHelper) {
  script({{"requests", {{"1", {{"silent", true}}}}}});
  auto engine = make(model());
  auto got = engine->transcribe(audio, std::nullopt, [&] { return requests().size() == 1; });
  EXPECT_EQ(got.error(), EngineError::stopped());
  EXPECT_EQ(engine->pid(), 0u);
}

TEST_F(CoreMlEngineTest, AHelperThatClosesItsInputIsAnOrdinaryFailure) {
  script({{"close_stdin", true}, {"stderr", {"input closed"}}});
  auto engine = make(model());
  ASSERT_TRUE(engine->prepare(kGo));
  ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] {
    const auto lines = lines_of(log_path());
    return std::ranges::find(lines, "stdin closed") != lines.end();
  }));
  // The write meets a closed pipe: without the broken-pipe signal ignored this test program would end.
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("the pass failed: the Core ML helper stopped: "));
}

TEST_F(CoreMlEngineTest, ACrashMidRequestReportsTheLastStderrLines) {
  json::Value chatter = json::Value::array();
  for (int i = 1; i <= 25; ++i) chatter.push_back("line " + std::to_string(i));
  script({{"requests", {{"1", {{"stderr", chatter}, {"crash", true}}}}}});
  auto engine = make(model());
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_FALSE(got);
  const std::string text = got.error().message();
  // Lines written just before the crash are still read; only the last 20 are kept.
  std::string last20;
  for (int i = 6; i <= 25; ++i) last20 += (i == 6 ? "" : " | ") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(text, "the pass failed: the Core ML helper stopped: " + last20);
}

TEST_F(CoreMlEngineTest, AnOverlongLineIsNotReadToItsEnd) {
  // Four MiB and one byte, with no line feed ever: the helper would be waited on for the whole
  // limit, its line growing all the while, if the line were read to its end.
  const std::size_t over = (4u << 20) + 1;
  const std::string xs(200, 'x');
  struct Case {
    const char* name;
    json::Value script;
    EngineError want;
  };
  const Case cases[] = {
      {"as the first line", {{"flood_at_start", over}}, EngineError::load("unreadable: " + xs)},
      {"as an answer", {{"requests", {{"1", {{"flood", over}}}}}},
       EngineError::pass("the Core ML helper answered what is not JSON: " + xs)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    auto engine = make(model(), Limits{.load = 60s, .answer = 60s, .per_audio_second = 0});
    EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error(), c.want);
  }
}

TEST_F(CoreMlEngineTest, OnlyTheBeginningOfALongStderrLineIsKept) {
  json::Value chatter = json::Value::array();
  chatter.push_back(std::string(100'000, 'e'));
  chatter.push_back("last");
  script({{"requests", {{"1", {{"stderr", chatter}, {"crash", true}}}}}});
  auto engine = make(model());
  auto got = engine->transcribe(audio, std::nullopt, kGo);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the pass failed: the Core ML helper stopped: " + std::string(1024, 'e') + " | last");
}

TEST_F(CoreMlEngineTest, TheShippedHelperFailsTheLoadOnceAndForAll) {
  // A copy of the real helper, removed after the first load: a second start would fail otherwise.
  const auto program = dir / "movrel-coreml";
  std::filesystem::copy_file(REAL_COREML, program);
  auto engine = std::make_unique<CoreMlEngine>(program, model(), dir / "work", Limits{});
  const auto want = EngineError::load("not_supported: needs an Apple Silicon Mac");
  EXPECT_EQ(engine->prepare(kGo).error(), want);
  std::filesystem::remove(program);
  EXPECT_EQ(engine->prepare(kGo).error(), want);
  EXPECT_EQ(engine->transcribe(audio, std::nullopt, kGo).error(), want);
  EXPECT_EQ(engine->language_probs(audio).error(), want);
}

TEST(CoreMlFactories, MakeIdleEnginesAndRefuseModelFiles) {
  auto engine = core_ml_factory("/nowhere/helper", "/nowhere/work")(
      CoreMlModel{.path = "/m", .name = "large", .tokenizer = std::nullopt, .english_only = false,
                  .provider = Provider::WhisperCpp});
  EXPECT_EQ(engine->model(), "large");
  EXPECT_EQ(engine->provider(), "whisper.cpp");
  EXPECT_EQ(model_file_factory()("/m.bin", "m").error(), EngineError::load("this computer has no speech engine"));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::coreml
