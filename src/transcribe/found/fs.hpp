#pragma once
// The file-system layer of the model search. Every path a found model is reached by goes through
// `ModelFs`, so tests can script links, loops and refusals that root cannot produce with chmod,
// and so the access rules see every step. Paths are compared as exact bytes, component by
// component ("/x/models2" does not start with "/x/models").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace movrel_desktop_lib::transcribe::found::fs {

using Path = std::filesystem::path;

enum class EntryKind : std::uint8_t { File, Dir, Link, Other };

struct Entry {
  std::string name;  // lossily as text (invalid UTF-8 becomes U+FFFD)
  EntryKind kind = EntryKind::Other;
  std::string link;  // the link's target as written, for kind Link
  bool operator==(const Entry&) const = default;
};

struct Stat {
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;  // since the Unix epoch; 0 when unknown or before it
  bool is_dir = false;
  bool operator==(const Stat&) const = default;
};

using StopTest = std::function<bool()>;
using Progress = std::function<void(std::uint64_t bytes_so_far)>;

inline constexpr std::size_t kHashChunk = 1'048'576;

class ModelFs {
 public:
  virtual ~ModelFs() = default;
  // None when the path is not a link; the link is not followed.
  virtual std::expected<std::optional<std::string>, std::error_code> link_text(const Path& path) const = 0;
  // Entries in the system's order, kinds as the entries' own (links not followed).
  virtual std::expected<std::vector<Entry>, std::error_code> list(const Path& folder) const = 0;
  // Links followed.
  virtual std::expected<Stat, std::error_code> stat(const Path& path) const = 0;
  virtual std::expected<std::string, std::error_code> read_head(const Path& path, std::size_t n) const = 0;
  // Lower-case hex SHA-256 read in 1 MiB chunks; the stop test is asked before every chunk (none
  // when it answered true) and progress is told after every chunk.
  virtual std::expected<std::optional<std::string>, std::error_code> sha256(const Path& path, const StopTest& stop,
                                                                            const Progress& progress) const = 0;
};

// The operating system's files; no state, shareable between threads.
class RealFs final : public ModelFs {
 public:
  std::expected<std::optional<std::string>, std::error_code> link_text(const Path& path) const override;
  std::expected<std::vector<Entry>, std::error_code> list(const Path& folder) const override;
  std::expected<Stat, std::error_code> stat(const Path& path) const override;
  std::expected<std::string, std::error_code> read_head(const Path& path, std::size_t n) const override;
  std::expected<std::optional<std::string>, std::error_code> sha256(const Path& path, const StopTest& stop,
                                                                    const Progress& progress) const override;
};

// "." dropped, ".." removes the last kept component (never the root); no file-system access.
Path normalize(const Path& path);
// Where a link inside `folder` points: the text itself when absolute, else joined to the folder.
Path link_target(const Path& folder, std::string_view link_text);
// Component by component, exact bytes.
bool starts_with(const Path& path, const Path& prefix);
bool same_path(const Path& a, const Path& b);

}  // namespace movrel_desktop_lib::transcribe::found::fs
