#include "queue/local_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace movrel_desktop_lib::queue::local_fs {

namespace {

std::error_code sys(int err) { return std::error_code(err, std::system_category()); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties the folder open at `dir` (consumed), descending without following links.
std::error_code empty_dir(Fd dir) {
  const int dup_fd = ::dup(dir.get());
  if (dup_fd < 0) return sys(errno);
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dup_fd);
    return sys(err);
  }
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
      if (sub.get() < 0) {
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

std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return std::unexpected(sys(err));
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return std::unexpected(sys(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(sys(ENOTDIR));
  }
  return {};
}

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

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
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
  if (dir.get() < 0) return sys(errno);
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    Fd sub(::openat(dir.get(), rest[i].c_str(), kDirFlags));
    if (sub.get() < 0) return sys(errno);
    dir = std::move(sub);
  }
  if (::unlinkat(dir.get(), rest.back().c_str(), 0) != 0) return sys(errno);
  return {};
}

std::error_code remove_tree(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), kDirFlags));
  if (dir.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    if (err == ELOOP || err == ENOTDIR) {
      // The meeting's folder is itself a link or a file: remove that entry only.
      if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return sys(errno);
      return {};
    }
    return sys(err);
  }
  if (auto ec = empty_dir(std::move(dir)); ec) return ec;
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return sys(errno);
  return {};
}

}  // namespace movrel_desktop_lib::queue::local_fs
