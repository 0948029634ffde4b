#include "transcribe/found/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include <dirent.h>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::found::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

using base::fs::Fd;

std::uint64_t millis(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// The text of the link `name` in the folder `dir` (AT_FDCWD: `name` is a whole path).
std::expected<std::optional<std::string>, std::error_code> read_link_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  if (!S_ISLNK(st.st_mode)) return std::optional<std::string>{};
  std::string buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::optional<std::string>{std::move(buf)};
    }
    buf.resize(buf.size() * 2);
  }
}

// An entry's own type: the listing's, or the file's when the file system does not give one.
std::optional<unsigned char> type_of(int dir, const dirent& d) {
  if (d.d_type != DT_UNKNOWN) return d.d_type;
  struct stat st {};
  if (::fstatat(dir, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return IFTODT(st.st_mode);
}

}  // namespace

std::expected<std::optional<std::string>, std::error_code> RealFs::link_text(const Path& path) const {
  return read_link_at(AT_FDCWD, path.c_str());
}

// A walk lists tens of thousands of entries: the kind comes from the listing itself, and only
// an entry whose kind the file system leaves unknown, or a link, costs a call of its own.
std::expected<std::vector<Entry>, std::error_code> RealFs::list(const Path& folder) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::unexpected(last_error());
  const int fd = ::dirfd(dir.get());
  std::vector<Entry> out;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    const auto type = type_of(fd, *d);
    if (!type) continue;
    Entry e{base::text::to_valid_utf8(raw), EntryKind::Other, {}};
    if (*type == DT_REG) {
      e.kind = EntryKind::File;
    } else if (*type == DT_DIR) {
      e.kind = EntryKind::Dir;
    } else if (*type == DT_LNK) {
      auto text = read_link_at(fd, d->d_name);
      if (text && *text) {
        e.kind = EntryKind::Link;
        e.link = std::move(**text);
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<Stat, std::error_code> RealFs::stat(const Path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return Stat{static_cast<std::uint64_t>(st.st_size), millis(st.st_mtim), S_ISDIR(st.st_mode)};
}

std::expected<std::string, std::error_code> RealFs::read_head(const Path& path, std::size_t n) const {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return std::unexpected(last_error());
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(f.get(), out.data() + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::expected<std::optional<std::string>, std::error_code> RealFs::sha256(const Path& path, const StopTest& stop,
                                                                          const Progress& progress) const {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return std::unexpected(last_error());
  ::posix_fadvise(f.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  base::crypto::Sha256 hash;
  // A chunk is read and hashed a slice at a time: the slice stays in the processor's cache between
  // the copy out of the file and the hash, where a whole chunk would not.
  constexpr std::size_t kSlice = 64 * 1024;
  std::vector<std::uint8_t> slice(kSlice);
  std::uint64_t total = 0;
  while (true) {
    if (stop && stop()) return std::optional<std::string>{};
    std::size_t got = 0;
    while (got < kHashChunk) {
      const ssize_t r = ::read(f.get(), slice.data(), std::min(kSlice, kHashChunk - got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (r == 0) break;
      hash.update(std::span<const std::uint8_t>(slice.data(), static_cast<std::size_t>(r)));
      got += static_cast<std::size_t>(r);
    }
    if (got == 0) break;
    total += got;
    if (progress) progress(total);
    if (got < kHashChunk) break;
  }
  const auto digest = hash.finish();
  return std::optional<std::string>{base::crypto::hex(digest)};
}

Path normalize(const Path& path) {
  Path out;
  std::size_t kept = 0;  // named components kept after the root
  for (const auto& c : path) {
    if (c == ".") continue;
    if (c == "..") {
      if (kept > 0) {
        out = out.parent_path();
        --kept;
      } else if (!path.is_absolute()) {
        continue;
      }
      continue;
    }
    if (c == "/" || (out.empty() && c.empty())) {
      out /= c;
      continue;
    }
    if (c.empty()) continue;  // a trailing separator
    out /= c;
    ++kept;
  }
  return out;
}

Path link_target(const Path& folder, std::string_view link_text) {
  const Path text(link_text);
  return normalize(text.is_absolute() ? text : folder / text);
}

bool starts_with(const Path& path, const Path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator of the prefix
    if (p == path.end() || p->native() != q->native()) return false;
  }
  return true;
}

bool same_path(const Path& a, const Path& b) { return starts_with(a, b) && starts_with(b, a); }

}  // namespace movrel_desktop_lib::transcribe::found::fs
