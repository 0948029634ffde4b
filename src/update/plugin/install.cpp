#include "update/plugin/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::update::plugin {

namespace fs = std::filesystem;

namespace {

UpdateError os_fail(std::string_view what) {
  return fail(fmt::format("{}: {}", what, std::error_code(errno, std::generic_category()).message()));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path as plain components; an error for an absolute path or a "..".
std::expected<std::vector<std::string>, UpdateError> components(std::string_view path) {
  const std::string shown = base::text::clip(path, 200);
  if (path.starts_with('/')) return std::unexpected(fail(fmt::format("the package holds an absolute path: {}", shown)));
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      return std::unexpected(fail(fmt::format("the package holds a path that leaves its folder: {}", shown)));
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

// True when a link at `dir` (components below the folder) pointing to `target` stays inside.
bool link_stays_inside(std::size_t dir_depth, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  auto depth = static_cast<std::ptrdiff_t>(dir_depth);
  std::size_t i = 0;
  while (i <= target.size()) {
    const auto end = std::min(target.find('/', i), target.size());
    const std::string_view part = target.substr(i, end - i);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return true;
}

// Opens (creating when missing) each folder of `dirs` below `top`, never through a link.
std::expected<Fd, UpdateError> open_dirs(int top, const std::vector<std::string>& dirs) {
  Fd cur(::dup(top));
  for (const auto& d : dirs) {
    if (::mkdirat(cur.get(), d.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(os_fail("a folder of the update could not be made"));
    Fd next(::openat(cur.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return std::unexpected(fail(fmt::format("the package writes through a link or a file: {}", base::text::clip(d, 200))));
    cur = std::move(next);
  }
  return cur;
}

std::expected<void, UpdateError> write_file(archive* a, int dir, const std::string& name, mode_t mode) {
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0755));
  if (!out.ok()) return std::unexpected(os_fail(fmt::format("{} could not be written", base::text::clip(name, 200))));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(fail(fmt::format("the package could not be read: {}", archive_error_string(a))));
    const auto* p = static_cast<const char*>(block);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(out.get(), p + done, size - done, static_cast<off_t>(offset + static_cast<la_int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(os_fail("a file of the update could not be written"));
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fsync(out.get()) != 0) return std::unexpected(os_fail("a file of the update could not be synced"));
  return {};
}

std::expected<void, UpdateError> unpack_entry(archive* a, archive_entry* e, int top) {
  const char* raw = archive_entry_pathname(e);
  if (raw == nullptr) return std::unexpected(fail("the package holds an entry without a path"));
  auto parts = components(raw);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (parts->empty()) return {};  // the folder itself
  const std::string last = parts->back();
  parts->pop_back();
  auto dir = open_dirs(top, *parts);
  if (!dir) return std::unexpected(std::move(dir.error()));

  if (archive_entry_hardlink(e) != nullptr) return std::unexpected(fail("the package holds a hard link"));
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR: {
      auto made = open_dirs(dir->get(), {last});
      if (!made) return std::unexpected(std::move(made.error()));
      return {};
    }
    case AE_IFREG: return write_file(a, dir->get(), last, archive_entry_perm(e));
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (target == nullptr || !link_stays_inside(parts->size(), target)) {
        return std::unexpected(fail(fmt::format("the package holds a link that leaves its folder: {}", base::text::clip(raw, 200))));
      }
      if (::symlinkat(target, dir->get(), last.c_str()) != 0) return std::unexpected(os_fail("a link of the update could not be made"));
      return {};
    }
    default: return std::unexpected(fail(fmt::format("the package holds a special file: {}", base::text::clip(raw, 200))));
  }
}

std::expected<void, UpdateError> unpack(std::string_view package, const fs::path& staging) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected(fail(fmt::format("the package is not a tar: {}", archive_error_string(a.get()))));
  }
  Fd top(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.ok()) return std::unexpected(os_fail("the update's staging folder could not be opened"));
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return std::unexpected(fail(fmt::format("the package could not be read: {}", archive_error_string(a.get()))));
    if (auto done = unpack_entry(a.get(), e, top.get()); !done) return done;
  }
}

// Syncs every folder below and including `top` (files were synced as they were written).
std::expected<void, UpdateError> sync_tree(const fs::path& top) {
  std::error_code ec;
  std::vector<fs::path> dirs{top};
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  }
  if (ec) return std::unexpected(fail("the update's staging folder could not be read: " + ec.message()));
  for (const auto& d : dirs) {
    if (!base::fs::sync_dir(d)) return std::unexpected(fail("a folder of the update could not be synced"));
  }
  return {};
}

fs::path staging_of(const fs::path& root) { return root.parent_path() / ("." + root.filename().string() + ".staging"); }

}  // namespace

fs::path previous_of(const fs::path& root) { return root.parent_path() / (root.filename().string() + ".previous"); }

std::expected<void, UpdateError> install_package(std::string_view package, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return std::unexpected(fail("the installed program's folder is not there"));
  const fs::path staging = staging_of(root);
  fs::remove_all(staging, ec);  // what an interrupted install left
  if (::mkdir(staging.c_str(), 0755) != 0) return std::unexpected(os_fail("the update's staging folder could not be made"));
  auto staged = unpack(package, staging);
  if (staged) staged = sync_tree(staging);
  if (!staged) {
    fs::remove_all(staging, ec);
    return staged;
  }
  const fs::path previous = previous_of(root);
  fs::remove_all(previous, ec);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
    auto error = os_fail("the update could not be put in place");
    fs::remove_all(staging, ec);
    return std::unexpected(std::move(error));
  }
  // The new program is in place; the old one only moves aside.
  ::rename(staging.c_str(), previous.c_str());
  (void)base::fs::sync_dir(root.parent_path());
  return {};
}

}  // namespace movrel_desktop_lib::update::plugin
