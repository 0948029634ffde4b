#include "transcribe/found/places.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/text.hpp"
#include "transcribe/found/fs.hpp"

namespace movrel_desktop_lib::transcribe::found::places {

namespace {

using P = std::string_view;
using Bundle = std::pair<std::string_view, std::string_view>;

constexpr Bundle kMeetingTranscriberAndVoiceInk[] = {{"Meeting Transcriber", "MeetingTranscriber.app"},
                                                     {"VoiceInk", "VoiceInk.app"}};
constexpr Bundle kMeetingTranscriber[] = {{"Meeting Transcriber", "MeetingTranscriber.app"}};

// The folder parts of each row (a row's own array, so the table below stays one line per row).
constexpr P kMacWhisper[] = {"Library", "Application Support", "MacWhisper"};
constexpr P kWhisperTranscription[] = {"Library", "Containers", "com.goodsnooze.MacWhisper", "Data",
                                      "Library", "Application Support", "MacWhisper"};
constexpr P kVoiceInk[] = {"Library", "Application Support", "com.prakashjoshipax.VoiceInk", "WhisperModels"};
constexpr P kVibeMac[] = {"Library", "Application Support", "github.com.thewh1teagle.vibe"};
constexpr P kSubtitleEditMac[] = {".config", "Subtitle Edit"};
constexpr P kNone[] = {"_"};  // placeholder for rows without parts; sliced to nothing below
constexpr P kBuzzMac[] = {"Library", "Caches", "Buzz", "models"};
constexpr P kFluidAudio[] = {"Library", "Application Support", "FluidAudio", "Models"};
constexpr P kDocumentsHf[] = {"Documents", "huggingface", "models"};
constexpr P kWhisper[] = {"whisper"};
constexpr P kDotCacheWhisper[] = {".cache", "whisper"};
constexpr P kHub[] = {"hub"};
constexpr P kHfHub[] = {"huggingface", "hub"};
constexpr P kDotCacheHub[] = {".cache", "huggingface", "hub"};
constexpr P kCppModels[] = {"whisper.cpp", "models"};
constexpr P kDeveloperCpp[] = {"Developer", "whisper.cpp", "models"};
constexpr P kDocumentsCpp[] = {"Documents", "whisper.cpp", "models"};
constexpr P kDownloadsCpp[] = {"Downloads", "whisper.cpp", "models"};
constexpr P kDesktopCpp[] = {"Desktop", "whisper.cpp", "models"};
constexpr P kDownloads[] = {"Downloads"};
constexpr P kDesktop[] = {"Desktop"};
constexpr P kVibeWin[] = {"github.com.thewh1teagle.vibe"};
constexpr P kSubtitleEditWin[] = {"Subtitle Edit"};
constexpr P kBuzzWin[] = {"Buzz", "Buzz", "Cache", "models"};

constexpr std::span<const P> none() { return std::span<const P>(kNone).first(0); }

constexpr Os M = Os::Mac;
constexpr Os W = Os::Windows;

const Place kPlaces[] = {
    {Named{"MacWhisper"}, "the app's own model folder", Home{}, kMacWhisper, false, M, 4},
    {Named{"Whisper Transcription"}, "the sandboxed edition: its container, named by the bundle identifier",
     Home{}, kWhisperTranscription, false, M, 4},
    {Named{"VoiceInk"}, "whisper.cpp models", Home{}, kVoiceInk, false, M, 1},
    {Named{"Vibe"}, "the app's data folder", Home{}, kVibeMac, false, M, 0},
    {Named{"Subtitle Edit"}, "whisper models it downloads", Home{}, kSubtitleEditMac, false, M, 3},
    {Named{"Buzz"}, "its model folder variable", Var{"BUZZ_MODEL_ROOT"}, none(), false, M, 3},
    {Named{"Buzz"}, "its default model cache", Home{}, kBuzzMac, false, M, 3},
    {ByBundle{kMeetingTranscriberAndVoiceInk}, "FluidAudio's CoreML models", Home{}, kFluidAudio, false, M, 3},
    {ByBundle{kMeetingTranscriber}, "hub models kept in Documents", Home{}, kDocumentsHf, false, M, 3},
    {Named{"openai-whisper"}, "checkpoints under XDG", Var{"XDG_CACHE_HOME"}, kWhisper, false, M, 0},
    {Named{"openai-whisper"}, "checkpoints, default place", Home{}, kDotCacheWhisper, false, M, 0},
    {NoApp{}, "hub cache", Var{"HF_HUB_CACHE"}, none(), true, M, 4},
    {NoApp{}, "hub cache, older name", Var{"HUGGINGFACE_HUB_CACHE"}, none(), true, M, 4},
    {NoApp{}, "hub cache under HF_HOME", Var{"HF_HOME"}, kHub, true, M, 4},
    {NoApp{}, "hub cache under XDG", Var{"XDG_CACHE_HOME"}, kHfHub, true, M, 4},
    {NoApp{}, "hub cache, default place", Home{}, kDotCacheHub, true, M, 4},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kCppModels, false, M, 0},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kDeveloperCpp, false, M, 0},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kDocumentsCpp, false, M, 0},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kDownloadsCpp, false, M, 0},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kDesktopCpp, false, M, 0},
    {NoApp{}, "hand downloads", Home{}, kDownloads, false, M, 1},
    {NoApp{}, "hand downloads", Home{}, kDesktop, false, M, 0},
    {Named{"Vibe"}, "the app's data folder", Var{"LOCALAPPDATA"}, kVibeWin, false, W, 0},
    {Named{"Subtitle Edit"}, "whisper models it downloads", Var{"APPDATA"}, kSubtitleEditWin, false, W, 3},
    {Named{"Buzz"}, "its model folder variable", Var{"BUZZ_MODEL_ROOT"}, none(), false, W, 3},
    {Named{"Buzz"}, "its default model cache", Var{"LOCALAPPDATA"}, kBuzzWin, false, W, 3},
    {Named{"openai-whisper"}, "checkpoints under XDG", Var{"XDG_CACHE_HOME"}, kWhisper, false, W, 0},
    {Named{"openai-whisper"}, "checkpoints, default place", Home{}, kDotCacheWhisper, false, W, 0},
    {NoApp{}, "hub cache", Var{"HF_HUB_CACHE"}, none(), true, W, 4},
    {NoApp{}, "hub cache, older name", Var{"HUGGINGFACE_HUB_CACHE"}, none(), true, W, 4},
    {NoApp{}, "hub cache under HF_HOME", Var{"HF_HOME"}, kHub, true, W, 4},
    {NoApp{}, "hub cache, default place", Home{}, kDotCacheHub, true, W, 4},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kCppModels, false, W, 0},
    {Named{"whisper.cpp"}, "a checkout", Home{}, kDownloadsCpp, false, W, 0},
    {NoApp{}, "hand downloads", Home{}, kDownloads, false, W, 1},
};

const std::vector<std::vector<std::string_view>> kMacAreas{{"Documents"}, {"Downloads"}, {"Desktop"},
                                                           {"Library", "Containers"}, {"Library", "Group Containers"},
                                                           {"Library", "Mobile Documents"}, {"Library", "CloudStorage"}};
const std::vector<std::vector<std::string_view>> kWindowsAreas{{"Documents"}, {"Downloads"}, {"Desktop"}};

std::optional<Path> base_folder(const Env& env, const Base& base) {
  if (std::holds_alternative<Home>(base)) return env.home;
  const auto it = env.vars.find(std::get<Var>(base).name);
  if (it == env.vars.end()) return std::nullopt;
  const std::string_view v = base::text::trim(it->second);
  if (v.empty()) return std::nullopt;
  if (v == "~") return env.home;
  if (v.starts_with("~/") || v.starts_with("~\\")) return env.home / v.substr(2);
  return Path(v);
}

}  // namespace

std::span<const Place> places() { return kPlaces; }

Env env_from(const Path& home, const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  Env env;
  env.home = home;
  for (const auto name : kVars) {
    auto v = getenv(name);
    if (!v || !base::text::is_valid_utf8(*v) || base::text::trim(*v).empty()) continue;
    env.vars.emplace(std::string(name), std::move(*v));
  }
  env.apps = {"/Applications", home / "Applications"};
  env.os = Os::Mac;
  return env;
}

Env Env::this_computer(const Path& home) {
  return env_from(home, [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

std::vector<Root> roots(const Env& env, std::span<const Place> table) {
  std::vector<Root> out;
  for (const auto& row : table) {
    if (row.os != env.os) continue;
    auto base = base_folder(env, row.base);
    if (!base) continue;
    Path p = *base;
    for (const auto part : row.parts) p /= part;
    p = fs::normalize(p);
    if (!p.is_absolute()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Root& r) { return fs::same_path(r.path, p); })) continue;
    out.push_back(Root{row.app, p, display(env, p), row.hub, row.depth, protected_area(env, p).has_value()});
  }
  return out;
}

std::vector<std::string> comparable(Os os, const Path& path) {
  Path p = fs::normalize(path);
  if (os == Os::Mac && fs::starts_with(p, "/System/Volumes/Data")) {
    Path rest("/");
    auto it = p.begin();
    for (int i = 0; i < 4 && it != p.end(); ++i) ++it;  // "/", "System", "Volumes", "Data"
    for (; it != p.end(); ++it) rest /= *it;
    p = rest;
  }
  std::vector<std::string> out;
  for (const auto& c : p) out.push_back(base::text::to_lower(base::text::to_valid_utf8(c.string())));
  return out;
}

std::optional<Path> protected_area(const Env& env, const Path& path) {
  const auto p = comparable(env.os, path);
  const auto home = comparable(env.os, env.home);
  const bool under_home = !home.empty() && p.size() >= home.size() && std::equal(home.begin(), home.end(), p.begin());
  for (const auto& area : env.os == Os::Mac ? kMacAreas : kWindowsAreas) {
    if (!under_home || p.size() < home.size() + area.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < area.size() && match; ++i) {
      match = p[home.size() + i] == base::text::to_lower(area[i]);
    }
    if (!match) continue;
    Path out = env.home;
    for (const auto part : area) out /= part;
    return out;
  }
  if (env.os == Os::Mac && p.size() >= 2 && p[0] == "/" && p[1] == "volumes") return Path("/Volumes");
  return std::nullopt;
}

std::string display(const Env& env, const Path& path) {
  if (env.os == Os::Mac && !env.home.empty() && fs::starts_with(path, env.home)) {
    Path rest;
    auto it = path.begin();
    for (auto h = env.home.begin(); h != env.home.end(); ++h) {
      if (!h->empty()) ++it;
    }
    for (; it != path.end(); ++it) rest /= *it;
    return rest.empty() ? "~" : "~/" + base::text::to_valid_utf8(rest.string());
  }
  return base::text::to_valid_utf8(path.string());
}

}  // namespace movrel_desktop_lib::transcribe::found::places
