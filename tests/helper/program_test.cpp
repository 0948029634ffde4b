// The built programs, driven as the main program drives them: the shipped helper, and the
// test-only one that serves over a scripted stand-in runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/child.hpp"

namespace fs = std::filesystem;
using helper_test::Child;
using helper_test::shipped_helper;
using helper_test::standin_helper;
using Json = nlohmann::json;

namespace {

constexpr const char* kNotSupported = R"({"error":"not_supported","message":"needs an Apple Silicon Mac")" "}\n";

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/movrel-helper-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  fs::path path_;
};

// `seconds` of 16 kHz audio, a 440 Hz tone between `from` and `to`, silence elsewhere.
std::string tone_f32(double seconds, double from, double to) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    if (t >= from && t < to) s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
  }
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
}

}  // namespace

TEST(HelperProgram, AnswersOnlyTheVersionQueryAndOtherwiseNeedsAppleSilicon) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const std::string version = "movrel-coreml 1 (not supported on this Mac)\n";
  const Case cases[] = {
      {{"--version"}, version, 0},
      {{"--version", "serve", "--engine"}, version, 0},
      {{}, kNotSupported, 3},
      {{"--Version"}, kNotSupported, 3},
      {{"-version"}, kNotSupported, 3},
      {{"version"}, kNotSupported, 3},
      {{"serve", "--engine", "whisperkit", "--model", "/models/m", "--tokenizer", "/models/t"}, kNotSupported, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Child child(shipped_helper(), c.args);
    child.close_input();
    const int status = child.wait();
    EXPECT_EQ(child.rest_of_output(), c.out);
    EXPECT_EQ(child.error_output(), "");
    EXPECT_EQ(status, c.status);
  }
}

TEST(HelperProgram, NeverReadsItsInputNorServesEvenWithAStandinScript) {
  TempDir dir;
  const auto input = dir.write("in.jsonl", R"({"audio":"/x.f32","id":1,"language":null,"op":"transcribe"})" "\n");
  const int fd = open(input.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Not even a stand-in script is followed: the shipped helper has no serving mode.
  const auto script = dir.write("script.json", "{}");
  fs::create_directory(dir.path() / "model");
  Child child(shipped_helper(), {"serve", "--engine", "whisper.cpp", "--model", (dir.path() / "model").string()},
              {"MOVREL_COREML_STANDIN=" + script.string()}, fd);
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(child.rest_of_output(), kNotSupported);
  EXPECT_EQ(child.error_output(), "");
  // The child shared this open file; its offset shows that nothing was read.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
}

class StandinProgram : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir.path() / "model"); }

  Child start(const std::string& script, std::vector<std::string> extra_args = {}) {
    const auto file = dir.write("script.json", script);
    std::vector<std::string> args{"serve", "--engine", "whisperkit", "--model", (dir.path() / "model").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return Child(standin_helper(), args, {"MOVREL_COREML_STANDIN=" + file.string()});
  }

  static Json next(Child& child) {
    auto line = child.read_line();
    if (!line) return Json("no line");
    return Json::parse(*line);
  }

  TempDir dir;
};

TEST_F(StandinProgram, ServesRequestsLineByLineUntilItsInputEnds) {
  Child child = start(R"({"texts": ["first", "second"], "probs": {"ar": 0.75, "en": 0.25}})");
  EXPECT_EQ(child.read_line(), R"({"ready":true})");

  // Two tones: 0.5-1.5 s and 2.0-2.5 s; the segments follow the audio file sample for sample.
  std::string audio = tone_f32(3.0, 0.5, 1.5);
  const std::string second = tone_f32(3.0, 2.0, 2.5);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(audio[i] | second[i]);
  const auto file = dir.write("1-7.f32", audio);

  child.write_line(Json{{"audio", file.string()}, {"id", 7}, {"language", nullptr}, {"op", "transcribe"}}.dump());
  Json a = next(child);
  EXPECT_EQ(a["id"], 7);
  EXPECT_EQ(a["language"], "en");
  ASSERT_EQ(a["segments"].size(), 2u) << a;
  EXPECT_NEAR(a["segments"][0]["start"].get<double>(), 0.5, 0.021);
  EXPECT_NEAR(a["segments"][0]["end"].get<double>(), 1.5, 0.021);
  EXPECT_EQ(a["segments"][0]["text"], "first");
  EXPECT_EQ(a["segments"][0]["avgLogprob"], -0.25);
  EXPECT_NEAR(a["segments"][1]["start"].get<double>(), 2.0, 0.021);
  EXPECT_EQ(a["segments"][1]["text"], "second");

  // A failed request is answered on its own id, and the helper goes on.
  child.write_line(R"({"audio":"/nowhere/1-8.f32","id":8,"language":"ar","op":"transcribe"})");
  a = next(child);
  EXPECT_EQ(a["id"], 8);
  EXPECT_EQ(a["error"], "audio_unreadable");

  child.write_line(Json{{"audio", file.string()}, {"id", 9}, {"language", nullptr}, {"op", "detect"}}.dump());
  a = next(child);
  EXPECT_EQ(a, (Json{{"id", 9}, {"probs", {{"ar", 0.75}, {"en", 0.25}}}}));

  child.write_line(Json{{"audio", file.string()}, {"id", 10}, {"language", "ar"}, {"op", "transcribe"}}.dump());
  EXPECT_EQ(next(child)["language"], "ar");

  child.close_input();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.rest_of_output(), "");
  EXPECT_NE(child.error_output().find("request 8: audio_unreadable"), std::string::npos);
}

TEST_F(StandinProgram, LoadFailuresAreTheOnlyLine) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> extra_args;
    std::string error;
    int status;
  };
  const Case cases[] = {
      {"scripted", R"({"load_error": {"error": "model_corrupt", "message": "bad weights"}})", {}, "model_corrupt", 1},
      {"missing tokenizer", "{}", {"--tokenizer", "/nowhere/tokenizer"}, "tokenizer_not_found", 1},
      {"unknown engine flag", "{}", {"--verbose", "1"}, "bad_arguments", 2},
      {"bad script", R"({"langauge": "en"})", {}, "standin_script", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child = start(c.script, c.extra_args);
    child.write_line(R"({"audio":"/x.f32","id":1,"language":null,"op":"transcribe"})");
    child.close_input();
    EXPECT_EQ(child.wait(), c.status);
    const std::string out = child.rest_of_output();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    const Json line = Json::parse(out);
    EXPECT_EQ(line["error"], c.error) << out;
    EXPECT_TRUE(line["message"].is_string());
    EXPECT_FALSE(line.contains("ready"));
  }
}
