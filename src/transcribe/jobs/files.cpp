#include "transcribe/jobs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::jobs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

using base::fs::Fd;
using base::fs::write_all;

}  // namespace

Done RealJournalFiles::create_dirs(const Path& dir) { return base::fs::create_dirs(dir); }

Done RealJournalFiles::write(const Path& file, std::string_view bytes) {
  Fd f(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!f.valid()) return std::unexpected(last_error());
  return write_all(f.get(), bytes);
}

Done RealJournalFiles::sync_file(const Path& file) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return std::unexpected(last_error());
  if (::fsync(f.get()) != 0) return std::unexpected(last_error());
  return {};
}

Done RealJournalFiles::sync_dir(const Path& dir) { return base::fs::sync_dir(dir); }

Done RealJournalFiles::rename(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Done RealJournalFiles::hard_link(const Path& from, const Path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Done RealJournalFiles::copy(const Path& from, const Path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(last_error());
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) return std::unexpected(last_error());
  std::string buf(1 << 16, '\0');
  while (true) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return {};
    if (auto w = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) return w;
  }
}

std::expected<std::string, std::error_code> RealJournalFiles::read(const Path& file) { return base::fs::read_all(file); }

bool RealJournalFiles::exists(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Done RealJournalFiles::remove_all(const Path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
  return {};
}

Done RealJournalFiles::remove_file(const Path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

std::vector<FolderEntry> RealJournalFiles::list(const Path& dir) {
  std::vector<FolderEntry> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const Path p = it->path();
    FolderEntry e{base::text::to_valid_utf8(p.filename().string()), std::nullopt};
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) == 0) {
      const auto& t = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
      if ((sx.stx_mask & (STATX_BTIME | STATX_MTIME)) != 0 && t.tv_sec >= 0) {
        e.time_ms = static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
      }
    } else {
      continue;  // metadata unreadable: skipped
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Path> RealJournalFiles::files_in(const Path& dir) {
  std::vector<Path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind) || it->is_symlink(kind)) out.push_back(it->path());
  }
  return out;
}

}  // namespace movrel_desktop_lib::transcribe::jobs
