#pragma once
// Where the application keeps its per-user data and logs. The window shell resolves these on the
// desktop platform; on Linux the folders are derived from $HOME with the same layout, so files land
// where the rest of the system (and the start-up failure log) expects them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::platform::folders {

inline constexpr std::string_view kAppIdentifier = "com.movrel.desktop";

class FolderResolver {
 public:
  virtual ~FolderResolver() = default;
  // None when the user has no home folder.
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  virtual std::optional<std::filesystem::path> log_dir() const = 0;
};

// "<home>/Library/Application Support/<id>" and "<home>/Library/Logs/<id>"; an absent or empty
// home gives no folders.
class HomeFolders final : public FolderResolver {
 public:
  explicit HomeFolders(std::optional<std::string> home);
  std::optional<std::filesystem::path> data_dir() const override;
  std::optional<std::filesystem::path> log_dir() const override;

 private:
  std::optional<std::filesystem::path> home_;
};

// The resolver of the running program: HomeFolders over the HOME environment variable, read now.
std::shared_ptr<FolderResolver> system_folders();

// Fixed answers, for tests and simulated runs.
class SimFolders final : public FolderResolver {
 public:
  SimFolders(std::optional<std::filesystem::path> data, std::optional<std::filesystem::path> log)
      : data_(std::move(data)), log_(std::move(log)) {}
  std::optional<std::filesystem::path> data_dir() const override { return data_; }
  std::optional<std::filesystem::path> log_dir() const override { return log_; }

 private:
  std::optional<std::filesystem::path> data_;
  std::optional<std::filesystem::path> log_;
};

}  // namespace movrel_desktop_lib::platform::folders
