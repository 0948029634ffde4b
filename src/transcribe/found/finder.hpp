#pragma once
// The model finder's file access: every path a found model is reached by is resolved link by
// link through the finder's `ModelFs`, so a path that leads into a protected area is noticed
// before anything inside it is read, and a folder the system refuses is told apart from one that
// is missing. At most 16 links are followed; a loop is Missing. Names compare as exact bytes.
//
// Access mode: 255 keeps out of protected areas; any other value enters them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "clock/clock.hpp"
#include "transcribe/found/classify.hpp"
#include "transcribe/found/coreml.hpp"
#include "transcribe/found/fs.hpp"
#include "transcribe/found/places.hpp"
#include "transcribe/found/records.hpp"
#include "transcribe/model/catalogue.hpp"

namespace movrel_desktop_lib::transcribe::found {

inline constexpr std::uint8_t kKeepOut = 255;

struct HashCache;

class Finder {
 public:
  Finder(std::shared_ptr<const fs::ModelFs> files, places::Env env, std::span<const places::Place> table,
         std::span<const model::CatalogueRow> catalogue);

  const fs::ModelFs& files() const { return *files_; }
  const places::Env& env() const { return env_; }
  std::span<const model::CatalogueRow> catalogue() const { return catalogue_; }
  std::span<const places::Root> roots() const { return roots_; }
  // The application's own models folder, which the search never takes a model from. Set once at
  // start-up, before any search.
  void set_own_models(fs::Path folder) { own_models_ = std::move(folder); }

  // Walks the roots (only the unprotected ones unless `everywhere`), checks each whisper.cpp file
  // against the catalogue by its digest (taken from `cache` when the file is unchanged, else
  // computed and put there) and answers the sorted result. `stop` is asked before every root,
  // folder entry and 1 MiB chunk; `progress` is told the model being hashed and how far.
  Search look(const clock::Clock& clock, bool everywhere, HashCache& cache, const fs::StopTest& stop,
              const std::function<void(const Checking&)>& progress) const;
  // The one installed application of `apps`, or none when no pair or several are installed. Each
  // bundle's answer is kept in `bundles` for the rest of the search.
  std::optional<std::string> app_of(std::span<const std::pair<std::string_view, std::string_view>> apps,
                                    std::map<std::string, bool, std::less<>>& bundles) const;

  struct Reached {
    fs::Path path;
    bool is_dir = false;
  };
  // A folder entry's path (links resolved) and whether it is a folder; none when it cannot be
  // reached under the access mode.
  std::optional<Reached> reach_child(const fs::Path& folder, const fs::Entry& entry, std::uint8_t access) const;
  // The stat of the file at `relative` ("/" between exact names) below `base`.
  std::optional<fs::Stat> file_below(const fs::Path& base, std::string_view relative, std::uint8_t access) const;
  struct FileAt {
    fs::Path path;
    fs::Stat stat;
  };
  std::optional<FileAt> file_at(const fs::Path& folder, std::string_view name, std::uint8_t access) const;
  // The files a CoreML model needs; missing ones make it incomplete, never an error. An error
  // (not found) only when the folder itself cannot be reached.
  std::expected<coreml::CoreMlFiles, std::error_code> core_ml_files(const fs::Path& folder, classify::Provider kind,
                                                                    std::string_view name, std::uint8_t access) const;

 private:
  std::shared_ptr<const fs::ModelFs> files_;
  places::Env env_;
  std::span<const model::CatalogueRow> catalogue_;
  std::vector<places::Root> roots_;
  std::optional<fs::Path> own_models_;
};

namespace access {

struct Cleared {
  fs::Path path;  // every link replaced by its target
  bool operator==(const Cleared&) const = default;
};
struct Protected {
  fs::Path path;  // the first protected prefix
  bool operator==(const Protected&) const = default;
};
struct Denied {
  fs::Path path;  // the prefix the system refused
  bool operator==(const Denied&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
using Resolved = std::variant<Protected, Denied, Missing>;

inline constexpr int kMaxLinks = 16;

std::expected<Cleared, Resolved> resolve(const Finder& finder, const fs::Path& path, std::uint8_t access);

}  // namespace access

// Digest texts compared with ASCII letters in either case.
bool same_digest(std::string_view a, std::string_view b);

// The name shown for a model folder; a hub snapshot folder shows its repository's name.
std::string folder_name(const fs::Path& path);
// "models--owner--repo" gives "repo"; other names none.
std::optional<std::string> hub_repo_name(std::string_view folder_name);

}  // namespace movrel_desktop_lib::transcribe::found
