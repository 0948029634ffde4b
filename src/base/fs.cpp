#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.hpp"

namespace movrel_desktop_lib::base::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code sys(int err) { return {err, std::system_category()}; }

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

// Empties the folder open at `dir` (consumed), descending without following links.
std::error_code empty_dir(Fd dir) {
  Fd copy(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return sys(errno);
  DIR* d = ::fdopendir(copy.get());
  if (d == nullptr) return sys(errno);
  copy.release();  // the stream owns it now
  std::vector<std::pair<std::string, bool>> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name), e->d_type == DT_DIR);
  }
  const int read_err = errno;
  ::closedir(d);
  if (read_err != 0) return sys(read_err);

  std::error_code first;
  for (auto& [name, is_dir_hint] : entries) {
    bool is_dir = is_dir_hint;
    if (!is_dir) {
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      Fd sub(::openat(dir.get(), name.c_str(), kDirFlags));
      if (!sub.valid()) {
        if (!first) first = sys(errno);
        continue;
      }
      if (auto ec = empty_dir(std::move(sub)); ec && !first) first = ec;
      if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && !first) first = sys(errno);
    } else if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = sys(errno);
    }
  }
  return first;
}

}  // namespace

// ---- descriptors and whole writes and reads ----

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code write_zero() {
  static const WriteZeroCategory category;
  return {1, category};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(write_zero());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                  WriteOptions options) {
  const auto tmp = std::filesystem::path(path).concat(
      options.fixed_temp ? std::string(".tmp") : ".tmp-" + crypto::hex(crypto::random_bytes(6)));
  const int excl = options.fixed_temp ? O_TRUNC : O_EXCL;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | excl | O_CLOEXEC | O_NOFOLLOW, options.mode.value_or(0644)));
  if (!fd.valid()) return std::unexpected(last_error());
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };
  if (options.mode) ::fchmod(fd.get(), *options.mode);
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (options.sync_file && ::fsync(fd.get()) != 0) return fail(last_error());
  if (::close(fd.release()) != 0) return fail(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  if (options.sync_dir) {
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (auto s = sync_dir(parent); !s) return s;
  }
  return {};
}

std::expected<Fd, std::error_code> create_fresh(const std::filesystem::path& path, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

// ---- folders ----

std::expected<void, std::error_code> create_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dirs(dir.parent_path(), mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  return create_dirs(dir, 0700);
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// ---- confined deletions ----

bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  bool below = false;
  for (; p != path.end(); ++p) {
    if (*p == "..") return false;
    if (!p->empty() && *p != ".") below = true;
  }
  return below;
}

std::error_code unlink_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // Components of `path` below `folder`.
  std::vector<std::string> rest;
  {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end() && p != path.end(); ++f, ++p) {
      if (f->empty() && std::next(f) == folder.end()) break;
    }
    for (; p != path.end(); ++p) {
      if (p->empty() || *p == ".") continue;
      rest.push_back(p->string());
    }
  }
  if (rest.empty()) return sys(EINVAL);
  Fd dir(::open(folder.c_str(), kDirFlags));
  if (!dir.valid()) return sys(errno);
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    Fd sub(::openat(dir.get(), rest[i].c_str(), kDirFlags));
    if (!sub.valid()) return sys(errno);
    dir = std::move(sub);
  }
  if (::unlinkat(dir.get(), rest.back().c_str(), 0) != 0) return sys(errno);
  return {};
}

std::error_code remove_tree(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), kDirFlags));
  if (!dir.valid()) {
    const int err = errno;
    if (err == ENOENT) return {};
    if (err == ELOOP || err == ENOTDIR) {
      // The folder is itself a link or a file: remove that entry only.
      if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return sys(errno);
      return {};
    }
    return sys(err);
  }
  if (auto ec = empty_dir(std::move(dir)); ec) return ec;
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return sys(errno);
  return {};
}

std::string set_aside_name(std::string_view file_name, std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{}.corrupt-{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z", file_name, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (ms.time_since_epoch() % std::chrono::seconds(1)).count());
}

}  // namespace movrel_desktop_lib::base::fs
