#include "transcribe/found/places.hpp"

#include <gtest/gtest.h>

#include "transcribe/found/fs.hpp"

namespace movrel_desktop_lib::transcribe::found::places {
namespace {

Env env_with(std::map<std::string, std::string> vars, Path home = "/Users/ann") {
  return env_from(home, [&](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

std::vector<std::string> paths(const std::vector<Root>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.path.string());
  return out;
}

bool has_root(const std::vector<Root>& rs, const std::string& p) {
  const auto ps = paths(rs);
  return std::find(ps.begin(), ps.end(), p) != ps.end();
}

TEST(Places, HomeRowsOnlyWithoutVariables) {
  ASSERT_EQ(places().size(), 36u);
  const auto rs = roots(env_with({}), places());
  EXPECT_EQ(rs.size(), 17u);  // the Mac rows on the home folder
  EXPECT_EQ(rs.front().path, "/Users/ann/Library/Application Support/MacWhisper");
  EXPECT_EQ(rs.front().display, "~/Library/Application Support/MacWhisper");
  std::vector<std::string> protected_roots;
  for (const auto& r : rs) {
    if (r.is_protected) protected_roots.push_back(r.display);
  }
  EXPECT_EQ(protected_roots, (std::vector<std::string>{"~/Library/Containers/com.goodsnooze.MacWhisper/Data/Library/"
                                                       "Application Support/MacWhisper",
                                                       "~/Documents/huggingface/models", "~/Documents/whisper.cpp/models",
                                                       "~/Downloads/whisper.cpp/models", "~/Desktop/whisper.cpp/models",
                                                       "~/Downloads", "~/Desktop"}));
}

TEST(Places, VariablesTildesBlanksAndDuplicates) {
  const auto xdg = roots(env_with({{"XDG_CACHE_HOME", "~/cache"}}), places());
  EXPECT_TRUE(has_root(xdg, "/Users/ann/cache/whisper"));
  EXPECT_TRUE(has_root(xdg, "/Users/ann/cache/huggingface/hub"));
  EXPECT_EQ(roots(env_with({{"XDG_CACHE_HOME", "   "}}), places()).size(), 17u);
  EXPECT_EQ(roots(env_with({{"XDG_CACHE_HOME", "rel/cache"}}), places()).size(), 17u);
  // HF_HOME at its default place gives row 16's folder first; row 16 is then dropped.
  const auto hf = roots(env_with({{"HF_HOME", "/Users/ann/.cache/huggingface"}}), places());
  EXPECT_EQ(hf.size(), 17u);
  EXPECT_TRUE(has_root(hf, "/Users/ann/.cache/huggingface/hub"));
  // An unknown home: only variable rows with absolute values.
  const auto homeless = roots(env_with({{"HF_HUB_CACHE", "/data/hub"}, {"BUZZ_MODEL_ROOT", "buzz"}}, ""), places());
  EXPECT_EQ(paths(homeless), (std::vector<std::string>{"/data/hub"}));
  const auto volumes = roots(env_with({{"HF_HUB_CACHE", "/Volumes/Disk/hub"}}), places());
  EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [](const Root& r) { return r.is_protected && r.path == "/Volumes/Disk/hub"; }));
}

TEST(Places, ProtectedAreasIgnoreCaseAndTheDataVolumePrefix) {
  const Env env = env_with({});
  const struct {
    const char* path;
    const char* area;  // "" for none
  } cases[] = {
      {"/Users/ann/documents", "/Users/ann/Documents"},
      {"/users/ANN/Documents/x/y", "/Users/ann/Documents"},
      {"/System/Volumes/Data/Users/ann/Desktop/m", "/Users/ann/Desktop"},
      {"/Volumes", "/Volumes"},
      {"/Volumes/Other/x", "/Volumes"},
      {"/Users/ann/Library/Containers/app", "/Users/ann/Library/Containers"},
      {"/Users/ann/Library/Application Support/MacWhisper", ""},
      {"/Users/ann/Documents2", ""},
      {"/Users/bob/Documents", ""},
  };
  for (const auto& c : cases) {
    const auto a = protected_area(env, c.path);
    EXPECT_EQ(a ? a->string() : "", c.area) << c.path;
  }
  EXPECT_EQ(display(env, "/Users/ann"), "~");
  EXPECT_EQ(display(env, "/opt/models"), "/opt/models");
  EXPECT_EQ(display(env, "/Users/anna/x"), "/Users/anna/x");
}

TEST(Paths, NormalizeLinkTargetAndComponentPrefixes) {
  EXPECT_EQ(fs::normalize("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(fs::normalize("/.."), "/");
  EXPECT_EQ(fs::normalize("/a/b/"), "/a/b");
  EXPECT_EQ(fs::link_target("/x/y", "../z"), "/x/z");
  EXPECT_EQ(fs::link_target("/x/y", "/abs"), "/abs");
  EXPECT_TRUE(fs::starts_with("/x/models/a", "/x/models"));
  EXPECT_TRUE(fs::starts_with("/x/models", "/x/models/"));
  EXPECT_FALSE(fs::starts_with("/x/models2", "/x/models"));
  EXPECT_FALSE(fs::starts_with("/x/Models", "/x/models"));
  EXPECT_TRUE(fs::same_path("/x/m/", "/x/m"));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::found::places
