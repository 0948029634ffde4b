#pragma once
// Where the model search looks for models other speech applications downloaded: a fixed table of
// places, the environment they are read from, and the protected areas (folders the system may ask
// the user about before the app reads them) that an ordinary search leaves alone.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace movrel_desktop_lib::transcribe::found::places {

using Path = std::filesystem::path;

enum class Os : std::uint8_t { Mac, Windows };

struct Named {
  std::string_view name;
};
struct ByBundle {
  std::span<const std::pair<std::string_view, std::string_view>> apps;  // (application, bundle name)
};
struct NoApp {};
using App = std::variant<Named, ByBundle, NoApp>;

struct Home {};
struct Var {
  std::string_view name;
};
using Base = std::variant<Home, Var>;

struct Place {
  App app;
  std::string_view note;  // for maintainers; never read
  Base base;
  std::span<const std::string_view> parts;
  bool hub = false;
  Os os = Os::Mac;
  std::uint8_t depth = 0;
};

struct Env {
  Path home;
  std::vector<Path> apps;
  std::map<std::string, std::string, std::less<>> vars;
  Os os = Os::Mac;

  // Reads the variables of `kVars` from the process environment.
  static Env this_computer(const Path& home);
};

struct Root {
  App app;
  Path path;
  std::string display;
  bool hub = false;
  std::uint8_t depth = 0;
  bool is_protected = false;
};

inline constexpr std::string_view kVars[] = {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME",
                                             "BUZZ_MODEL_ROOT", "LOCALAPPDATA", "APPDATA"};

// The built-in table, in search order.
std::span<const Place> places();

std::vector<Root> roots(const Env& env, std::span<const Place> table);
// The protected area holding `path` (in the letter case of the list), or none.
std::optional<Path> protected_area(const Env& env, const Path& path);
// The path as lower-case component texts ("/" for the root).
std::vector<std::string> comparable(Os os, const Path& path);
// "~" and "~/…" under the home folder on Mac; otherwise the path as text.
std::string display(const Env& env, const Path& path);

// The environment of `this_computer` built from a variable lookup, for tests.
Env env_from(const Path& home, const std::function<std::optional<std::string>(std::string_view)>& getenv);

}  // namespace movrel_desktop_lib::transcribe::found::places
