#pragma once
// The application's per-user places. A value computed on demand: building one touches no file,
// and each writer creates what it needs when it first writes.
#include <filesystem>

#include "platform/folders/folders.hpp"

namespace movrel_desktop_lib::paths {

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path queue_dir;   // root of the per-meeting recording folders
  std::filesystem::path queue_db;    // the upload journal
  std::filesystem::path prefs_file;  // the local preferences file
  std::filesystem::path log_dir;
  std::filesystem::path log_file;  // the application's log, in log_dir

  static AppPaths under(std::filesystem::path data_dir, std::filesystem::path log_dir);

  bool operator==(const AppPaths&) const = default;
};

// The application's log file in a log folder: "movrel.log".
std::filesystem::path log_file_in(const std::filesystem::path& log_dir);

// Asks the resolver for the data folder, then the log folder. A user without a home folder cannot
// run the application: the process stops.
AppPaths app_paths(const platform::folders::FolderResolver& resolver);

}  // namespace movrel_desktop_lib::paths
