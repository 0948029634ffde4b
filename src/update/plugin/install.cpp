#include "update/plugin/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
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
  // The install manifest is a list of lines.
  if (path.find('\n') != std::string_view::npos) return std::unexpected(fail(fmt::format("the package holds a name with a line break: {}", shown)));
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

// Opens (creating when missing) each folder of `dirs` below `top`, never through a link.
std::expected<Fd, UpdateError> open_dirs(int top, const std::vector<std::string>& dirs) {
  Fd cur(::fcntl(top, F_DUPFD_CLOEXEC, 0));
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
  if (parts->size() == 1 && parts->front() == kInstallManifest) return {};  // the install writes its own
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
      // Where it leads is judged once the whole tree is there (links_stay_inside).
      if (target == nullptr || *target == 0) {
        return std::unexpected(fail(fmt::format("the package holds a link without a target: {}", base::text::clip(raw, 200))));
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

// Every entry below `top` as a path relative to it, links not followed.
std::expected<std::vector<std::string>, UpdateError> entries_below(const fs::path& top) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().lexically_relative(top).generic_string());
  }
  if (ec) return std::unexpected(fail(fmt::format("{} could not be read: {}", top.string(), ec.message())));
  std::sort(out.begin(), out.end());
  return out;
}

// Follows the path from `start` (real folders below `top`) through `target`, link by link, as the
// system would; false when it ever steps above `top`, reaches an absolute path or loops.
bool resolves_inside(const fs::path& top, std::vector<std::string> cur, std::string_view target) {
  constexpr int kMaxHops = 40;
  std::vector<std::string> todo;  // components still to walk, the next one last
  const auto push_front = [&todo](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= text.size()) {
      const auto end = std::min(text.find('/', i), text.size());
      parts.emplace_back(text.substr(i, end - i));
      i = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  if (target.empty() || target.starts_with('/')) return false;
  push_front(target);
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (cur.empty()) return false;
      cur.pop_back();
      continue;
    }
    cur.push_back(part);
    fs::path here = top;
    for (const auto& c : cur) here /= c;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;  // a folder, a file or nothing yet
    if (++hops > kMaxHops) return false;
    const fs::path next = fs::read_symlink(here, ec);
    if (ec || next.empty() || next.is_absolute()) return false;
    cur.pop_back();
    push_front(next.native());
  }
  return true;
}

// Each link of the staged tree, followed through every link it meets, ends inside the tree.
std::expected<void, UpdateError> links_stay_inside(const fs::path& staging) {
  auto entries = entries_below(staging);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& rel : *entries) {
    const fs::path at = staging / rel;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) continue;
    std::vector<std::string> dir;
    for (const auto& c : fs::path(rel).parent_path()) dir.push_back(c.string());
    const fs::path target = fs::read_symlink(at, ec);
    if (ec || !resolves_inside(staging, std::move(dir), target.native())) {
      return std::unexpected(fail(fmt::format("the package holds a link that leaves its folder: {}", base::text::clip(rel, 200))));
    }
  }
  return {};
}

// Lists every entry of the staged tree, so that the next update can tell the folder is ours.
std::expected<void, UpdateError> write_manifest(const fs::path& staging) {
  auto entries = entries_below(staging);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::string text = std::string(kManifestHeader) + "\n";
  for (const auto& e : *entries) text += e + "\n";
  Fd out(::open((staging / kInstallManifest).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.ok()) return std::unexpected(os_fail("the install manifest could not be written"));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_fail("the install manifest could not be written"));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(out.get()) != 0) return std::unexpected(os_fail("the install manifest could not be synced"));
  return {};
}

constexpr std::size_t kStagingRandom = 6;  // mkdtemp's "XXXXXX"

std::string staging_prefix(const fs::path& root) { return "." + root.filename().string() + ".staging-"; }

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kStagingRandom) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  });
}

void remove_tree_with(const RemoveTree& remove_tree, const fs::path& folder) {
  if (remove_tree) {
    remove_tree(folder);
    return;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The lock that keeps installs beside `root` one at a time: held, or none when the file system
// has no such locks (an install still runs, but leaves others' staging folders alone).
std::expected<std::optional<Fd>, UpdateError> lock_installs(const fs::path& root) {
  Fd parent(::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return std::optional<Fd>();
  if (::flock(parent.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<Fd>(std::move(parent));
  if (errno == EWOULDBLOCK) {
    return std::unexpected(fail(fmt::format("another install of the app is running beside {}", root.string())));
  }
  return std::optional<Fd>();
}

// The staging folders of installs cut short (by a crash or a power cut) beside `root`: only real
// folders with the exact name an install gives, never through a link. The caller holds the lock.
void remove_leftovers(const fs::path& root, const RemoveTree& remove_tree) {
  const std::string prefix = staging_prefix(root);
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(root.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_staging_name(it->path().filename().native(), prefix)) continue;
    std::error_code kind;
    if (fs::is_directory(fs::symlink_status(it->path(), kind))) found.push_back(it->path());
  }
  for (const auto& folder : found) remove_tree_with(remove_tree, folder);
}

std::expected<void, UpdateError> program_is_plain_file(const fs::path& staging, std::string_view program) {
  std::error_code ec;
  const auto status = fs::symlink_status(staging / program, ec);
  if (!fs::exists(status)) return std::unexpected(fail(fmt::format("the package holds no {}", program)));
  if (!fs::is_regular_file(status)) {
    return std::unexpected(fail(fmt::format("the package's {} is not a plain file", program)));
  }
  return {};
}

// A fresh staging folder beside `root` holding the checked, synced package and its manifest.
std::expected<fs::path, UpdateError> stage(std::string_view package, const fs::path& root, std::string_view program,
                                           const RemoveTree& remove_tree) {
  std::string pattern = (root.parent_path() / (staging_prefix(root) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_fail("the update's staging folder could not be made"));
  const fs::path staging = pattern;
  ::chmod(staging.c_str(), 0755);  // it becomes the app's folder
  auto staged = unpack(package, staging);
  if (staged) staged = links_stay_inside(staging);
  if (staged) staged = program_is_plain_file(staging, program);
  if (staged) staged = write_manifest(staging);
  if (staged) staged = sync_tree(staging);
  if (!staged) {
    remove_tree_with(remove_tree, staging);
    return std::unexpected(std::move(staged.error()));
  }
  return staging;
}

// The staged folder becomes `root`. The old folder then takes the place of the one kept before,
// which leaves under the staging name: a removal cut short never leaves a kept folder without its
// manifest, which would refuse every later update. Should that exchange fail, the older kept
// folder stays and the old one goes.
std::expected<void, UpdateError> swap_in(const fs::path& staging, const fs::path& root, bool had_previous,
                                         const RemoveTree& remove_tree) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
    auto error = os_fail("the update could not be put in place");
    remove_tree_with(remove_tree, staging);
    return std::unexpected(std::move(error));
  }
  const fs::path previous = previous_of(root);
  if (!had_previous) {
    (void)::rename(staging.c_str(), previous.c_str());
    (void)base::fs::sync_dir(root.parent_path());
    return {};
  }
  (void)::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, previous.c_str(), RENAME_EXCHANGE);
  (void)base::fs::sync_dir(root.parent_path());
  remove_tree_with(remove_tree, staging);
  return {};
}

}  // namespace

fs::path previous_of(const fs::path& root) { return root.parent_path() / (root.filename().string() + ".previous"); }

std::expected<void, UpdateError> owned_by_app(const fs::path& folder) {
  const std::string shown = folder.string();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    return std::unexpected(fail(fmt::format("{} is not a folder of the app's own", shown)));
  }
  const fs::path manifest = folder / kInstallManifest;
  std::expected<std::string, std::error_code> text = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (fs::is_regular_file(fs::symlink_status(manifest, ec))) text = base::fs::read_all(manifest);
  if (!text || !std::string_view(*text).starts_with(std::string(kManifestHeader) + "\n")) {
    return std::unexpected(fail(fmt::format(
        "{} has no install manifest, so it may hold other programs' files; install the app in a folder of its own",
        shown)));
  }
  std::set<std::string, std::less<>> listed;
  for (std::size_t i = kManifestHeader.size() + 1; i < text->size();) {
    const auto end = std::min(text->find('\n', i), text->size());
    listed.emplace(text->substr(i, end - i));
    i = end + 1;
  }
  auto entries = entries_below(folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const auto& e : *entries) {
    if (e != kInstallManifest && !listed.contains(e)) {
      return std::unexpected(fail(fmt::format("{} holds {}, which the app did not install; move it out of the app's folder",
                                              shown, base::text::clip(e, 200))));
    }
  }
  return {};
}

std::expected<void, UpdateError> install_package(std::string_view package, const fs::path& root,
                                                 std::string_view program, const RemoveTree& remove_tree) {
  auto lock = lock_installs(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Nothing is removed or swapped unless every folder it touches is the app's own.
  if (auto ours = owned_by_app(root); !ours) return ours;
  std::error_code ec;
  const bool had_previous = fs::exists(fs::symlink_status(previous_of(root), ec));
  if (had_previous) {
    if (auto ours = owned_by_app(previous_of(root)); !ours) return ours;
  }
  if (*lock) remove_leftovers(root, remove_tree);
  auto staging = stage(package, root, program, remove_tree);
  if (!staging) return std::unexpected(std::move(staging.error()));
  return swap_in(*staging, root, had_previous, remove_tree);
}

}  // namespace movrel_desktop_lib::update::plugin
