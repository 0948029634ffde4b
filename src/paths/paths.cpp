#include "paths/paths.hpp"

#include <utility>

#include "base/error.hpp"

namespace movrel_desktop_lib::paths {

AppPaths AppPaths::under(std::filesystem::path data_dir, std::filesystem::path log_dir) {
  AppPaths p;
  p.queue_dir = data_dir / "queue";
  p.queue_db = data_dir / "queue.sqlite3";
  p.prefs_file = data_dir / "prefs.json";
  p.data_dir = std::move(data_dir);
  p.log_file = log_file_in(log_dir);
  p.log_dir = std::move(log_dir);
  return p;
}

std::filesystem::path log_file_in(const std::filesystem::path& log_dir) { return log_dir / "movrel.log"; }

AppPaths app_paths(const platform::folders::FolderResolver& resolver) {
  auto data = resolver.data_dir();
  if (!data) base::fatal("the OS has a data folder for this user");
  auto log = resolver.log_dir();
  if (!log) base::fatal("the OS has a log folder for this user");
  return AppPaths::under(std::move(*data), std::move(*log));
}

}  // namespace movrel_desktop_lib::paths
