#include "platform/opener/opener.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/child_files.hpp"
#include "base/child_signals.hpp"

extern char** environ;

namespace movrel_desktop_lib::platform::opener {

std::optional<std::string> find_program(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    // Relative entries (the empty one too) depend on the working directory: not trusted.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = fmt::format("{}/{}", dir, name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<void, std::string> XdgOpener::open_url(std::string_view url) {
  std::string paths;
  if (path_list_) {
    paths = *path_list_;
  } else if (const char* env = std::getenv("PATH")) {
    paths = env;
  }
  auto program = find_program("xdg-open", paths);
  if (!program) return std::unexpected(std::string("xdg-open was not found"));

  return spawn_detached(*program, {std::string(url)});
}

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  const base::SpawnFiles files({.in = base::kDevNull, .out = base::kDevNull, .err = base::kDevNull});
  const base::CleanSpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), files.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace movrel_desktop_lib::platform::opener
