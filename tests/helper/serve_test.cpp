// The line protocol in-process, with a recording runtime.
#include "support/standin_coreml/serve.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/standin_coreml/standin.hpp"

namespace fs = std::filesystem;
using namespace standin_coreml;
using Json = nlohmann::json;

namespace {

class Recording final : public SpeechRuntime {
 public:
  std::expected<Transcript, Failure> transcribe(std::span<const float> samples,
                                                const std::optional<std::string>& language) override {
    seen = std::vector<float>(samples.begin(), samples.end());
    asked = language;
    if (samples.empty()) throw std::runtime_error("no samples");
    return Transcript{"en", {{0.0, 1.5, "caf\xC3\xA9 \xFF", std::nullopt}}};
  }
  std::expected<std::map<std::string, double>, Failure> detect(std::span<const float>) override {
    return std::unexpected(Failure{"unsupported", "no detection"});
  }
  std::vector<float> seen;
  std::optional<std::string> asked;
};

struct Fixture : testing::Test {
  Fixture() {
    char tmpl[] = "/tmp/movrel-serve-XXXXXX";
    dir = mkdtemp(tmpl);
    const float samples[] = {0.5f, -1.0f, 0.25f};
    std::ofstream(dir / "a.f32", std::ios::binary).write(reinterpret_cast<const char*>(samples), sizeof samples);
    std::ofstream(dir / "odd.f32", std::ios::binary) << "12345";
    std::ofstream(dir / "empty.f32", std::ios::binary);
  }
  ~Fixture() override { fs::remove_all(dir); }

  Json ask(const std::string& line) {
    std::ostringstream diag;
    return Json::parse(answer(line, runtime, diag));
  }

  fs::path dir;
  Recording runtime;
};

}  // namespace

TEST_F(Fixture, ReadsTheRawFloatsAndAnswersOnTheRequestId) {
  const Json a = ask(Json{{"audio", (dir / "a.f32").string()}, {"id", 42}, {"language", "ar"}, {"op", "transcribe"}}.dump());
  EXPECT_EQ(runtime.seen, (std::vector<float>{0.5f, -1.0f, 0.25f}));
  EXPECT_EQ(runtime.asked, "ar");
  EXPECT_EQ(a["id"], 42);
  EXPECT_EQ(a["language"], "en");
  // Invalid UTF-8 from a runtime still gives a JSON line; no avgLogprob when the runtime has none.
  EXPECT_EQ(a["segments"][0]["text"], "caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_FALSE(a["segments"][0].contains("avgLogprob"));
}

TEST_F(Fixture, BadRequestsAreAnsweredWithAnErrorOnTheirIdWhenThereIsOne) {
  const std::string a = (dir / "a.f32").string();
  struct Case {
    std::string line;
    Json id;  // null: no id in the answer
    std::string error;
  };
  const Case cases[] = {
      {"not json", nullptr, "bad_request"},
      {"[1,2]", nullptr, "bad_request"},
      {R"({"audio":"x","op":"transcribe"})", nullptr, "bad_request"},
      {R"({"id":-1,"op":"transcribe"})", nullptr, "bad_request"},
      {R"({"id":1.5,"op":"transcribe"})", nullptr, "bad_request"},
      {R"({"id":"3","op":"transcribe"})", nullptr, "bad_request"},
      {R"({"id":3,"op":"translate","audio":")" + a + R"("})", 3, "bad_request"},
      {R"({"id":3,"op":"transcribe","language":"fr","audio":")" + a + R"("})", 3, "bad_request"},
      {R"({"id":3,"op":"transcribe","language":"en"})", 3, "bad_request"},
      {R"({"id":3,"op":"transcribe","audio":")" + (dir / "odd.f32").string() + R"("})", 3, "audio_malformed"},
      {R"({"id":3,"op":"transcribe","audio":")" + (dir / "missing.f32").string() + R"("})", 3, "audio_unreadable"},
      {R"({"id":3,"op":"transcribe","audio":")" + dir.string() + R"("})", 3, "audio_unreadable"},
      {R"({"id":3,"op":"transcribe","audio":")" + (dir / "empty.f32").string() + R"("})", 3, "internal"},
      {R"({"id":18446744073709551615,"op":"detect","audio":")" + a + R"("})", 18446744073709551615ull, "unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Json out = ask(c.line);
    EXPECT_EQ(out["error"], c.error);
    EXPECT_TRUE(out["message"].is_string());
    if (c.id.is_null()) {
      EXPECT_FALSE(out.contains("id"));
    } else {
      EXPECT_EQ(out["id"], c.id);
    }
  }
}

TEST(ServeArgs, TheMainProgramsCommandLineAndItsMistakes) {
  using Args = std::vector<std::string_view>;
  auto ok = parse_serve_args(Args{"serve", "--engine", "fluidaudio", "--model", "/m", "--tokenizer", "/t"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->engine, Engine::fluidaudio);
  EXPECT_EQ(ok->model, "/m");
  EXPECT_EQ(ok->tokenizer, "/t");
  EXPECT_FALSE(parse_serve_args(Args{"serve", "--engine", "whisper.cpp", "--model", "/m"})->tokenizer);

  const Args bad[] = {
      {},
      {"run", "--engine", "whisperkit", "--model", "/m"},
      {"serve", "--engine", "whisperkit"},
      {"serve", "--model", "/m"},
      {"serve", "--engine", "WhisperKit", "--model", "/m"},
      {"serve", "--engine", "whisperkit", "--model"},
      {"serve", "--engine", "whisperkit", "--model", "/m", "--model", "/n"},
      {"serve", "--engine", "whisperkit", "--model", "/m", "--extra", "x"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = parse_serve_args(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, "bad_arguments");
  }
}

TEST(Serve, ReadyLineThenOneAnswerPerLineAndNothingElseOnOutput) {
  Loader load = [](const ServeArgs&) -> std::expected<std::unique_ptr<SpeechRuntime>, Failure> {
    return std::make_unique<Recording>();
  };
  std::istringstream in("\n" R"({"id":1,"op":"detect","audio":"/nowhere"})" "\r\n   \n" R"({"id":2})" "\n");
  std::ostringstream out, diag;
  EXPECT_EQ(serve(ServeArgs{Engine::whisperkit, "/m", std::nullopt}, load, in, out, diag), kExitDone);
  std::istringstream lines(out.str());
  std::vector<Json> got;
  for (std::string l; std::getline(lines, l);) got.push_back(Json::parse(l));
  ASSERT_EQ(got.size(), 3u) << out.str();
  EXPECT_EQ(got[0], (Json{{"ready", true}}));
  EXPECT_EQ(got[1]["id"], 1);
  EXPECT_EQ(got[2]["id"], 2);
  EXPECT_NE(diag.str().find("loaded /m with whisperkit"), std::string::npos);
}

TEST(Standin, SegmentsFollowTheLoudStretchesOfTheAudio) {
  auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kSampleRate); };
  std::vector<float> audio(at(4.0), 0.0f);
  auto loud = [&](double from, double to) {
    for (std::size_t i = at(from); i < at(to); ++i) audio[i] = (i % 2) ? 0.2f : -0.2f;
  };
  loud(0.2, 0.6);
  loud(0.8, 1.0);  // a 200 ms gap: one stretch with the first
  loud(2.0, 2.4);  // after a long gap: a new one
  loud(3.96, 4.0); // running to the end of the audio
  const auto got = voiced_stretches(audio);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_DOUBLE_EQ(got[0].first, 0.2);
  EXPECT_DOUBLE_EQ(got[0].second, 1.0);
  EXPECT_DOUBLE_EQ(got[1].first, 2.0);
  EXPECT_DOUBLE_EQ(got[1].second, 2.4);
  EXPECT_DOUBLE_EQ(got[2].second, 4.0);
  EXPECT_TRUE(voiced_stretches(std::vector<float>(at(1.0), 0.001f)).empty());
  EXPECT_TRUE(voiced_stretches({}).empty());
}
