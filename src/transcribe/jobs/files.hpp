#pragma once
// The file operations the transcription journal needs, one call each, so tests can make any one
// of them fail (a write, a sync, a rename, a copy) and check what a crash at that point leaves.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace movrel_desktop_lib::transcribe::jobs {

using Path = std::filesystem::path;
using Done = std::expected<void, std::error_code>;

struct FolderEntry {
  std::string name;  // lossily as text
  std::optional<std::uint64_t> time_ms;  // creation time, else modification time; none when neither
};

class JournalFiles {
 public:
  virtual ~JournalFiles() = default;
  virtual Done create_dirs(const Path& dir) = 0;
  // Creates or truncates the file and writes every byte.
  virtual Done write(const Path& file, std::string_view bytes) = 0;
  virtual Done sync_file(const Path& file) = 0;
  virtual Done sync_dir(const Path& dir) = 0;
  virtual Done rename(const Path& from, const Path& to) = 0;
  virtual Done hard_link(const Path& from, const Path& to) = 0;
  // Copies the content into a new file.
  virtual Done copy(const Path& from, const Path& to) = 0;
  virtual std::expected<std::string, std::error_code> read(const Path& file) = 0;
  virtual bool exists(const Path& path) = 0;
  // A missing path counts as removed.
  virtual Done remove_all(const Path& path) = 0;
  virtual Done remove_file(const Path& file) = 0;
  // Entries of a folder with their times (links not followed); an unreadable folder gives none.
  virtual std::vector<FolderEntry> list(const Path& dir) = 0;
  // Plain files directly in a folder.
  virtual std::vector<Path> files_in(const Path& dir) = 0;
};

// The operating system's files.
class RealJournalFiles final : public JournalFiles {
 public:
  Done create_dirs(const Path& dir) override;
  Done write(const Path& file, std::string_view bytes) override;
  Done sync_file(const Path& file) override;
  Done sync_dir(const Path& dir) override;
  Done rename(const Path& from, const Path& to) override;
  Done hard_link(const Path& from, const Path& to) override;
  Done copy(const Path& from, const Path& to) override;
  std::expected<std::string, std::error_code> read(const Path& file) override;
  bool exists(const Path& path) override;
  Done remove_all(const Path& path) override;
  Done remove_file(const Path& file) override;
  std::vector<FolderEntry> list(const Path& dir) override;
  std::vector<Path> files_in(const Path& dir) override;
};

}  // namespace movrel_desktop_lib::transcribe::jobs
