#include "platform/folders/folders.hpp"

#include <cstdlib>

namespace movrel_desktop_lib::platform::folders {

HomeFolders::HomeFolders(std::optional<std::string> home) {
  if (home && !home->empty()) home_ = std::filesystem::path(*home);
}

std::optional<std::filesystem::path> HomeFolders::data_dir() const {
  if (!home_) return std::nullopt;
  return *home_ / "Library" / "Application Support" / kAppIdentifier;
}

std::optional<std::filesystem::path> HomeFolders::log_dir() const {
  if (!home_) return std::nullopt;
  return *home_ / "Library" / "Logs" / kAppIdentifier;
}

std::shared_ptr<FolderResolver> system_folders() {
  const char* home = std::getenv("HOME");
  return std::make_shared<HomeFolders>(home ? std::optional<std::string>(home) : std::nullopt);
}

}  // namespace movrel_desktop_lib::platform::folders
