// "facts.json": atomic writing, reading and removal.
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "queue/types.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::meta {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class SystemDisk final : public FactsDisk {
 public:
  bool dir_exists(const std::filesystem::path& dir) override {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  Status create_dirs(const std::filesystem::path& dir) override { return base::fs::create_dirs(dir, 0777); }
  std::expected<int, std::error_code> open_truncate(const std::filesystem::path& file) override {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
  }
  std::expected<int, std::error_code> open_dir(const std::filesystem::path& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return fd;
  }
  Status write_all(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // The platform's full flush reaches the drive's own cache; on Linux fsync is that flush.
  Status full_flush(int fd) override { return ::fsync(fd) == 0 ? Status{} : std::unexpected(last_error()); }
  Status data_sync(int fd) override { return ::fdatasync(fd) == 0 ? Status{} : std::unexpected(last_error()); }
  Status close(int fd) override { return ::close(fd) == 0 ? Status{} : std::unexpected(last_error()); }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? Status{} : std::unexpected(last_error());
  }
};

FactsError io(std::error_code code) { return FactsError{FactsError::Kind::Io, code, {}}; }

std::expected<void, FactsError> check_id(std::string_view local_id) {
  if (auto ok = queue::check_local_id(local_id); !ok) {
    return std::unexpected(FactsError{FactsError::Kind::BadId, {}, ok.error().message()});
  }
  return {};
}

// Flushes with the full flush, falling back to a data sync; the data sync's error when both fail.
FactsDisk::Status flush(FactsDisk& disk, int fd) {
  if (disk.full_flush(fd)) return {};
  return disk.data_sync(fd);
}

std::expected<void, FactsError> write_temp(FactsDisk& disk, const std::filesystem::path& tmp, std::string_view text) {
  auto fd = disk.open_truncate(tmp);
  if (!fd) return std::unexpected(io(fd.error()));
  auto written = disk.write_all(*fd, text);
  if (written) written = flush(disk, *fd);
  if (!written) {
    (void)disk.close(*fd);
    return std::unexpected(io(written.error()));
  }
  if (auto closed = disk.close(*fd); !closed) return std::unexpected(io(closed.error()));
  return {};
}

}  // namespace

std::string FactsError::message() const {
  if (kind == Kind::BadId) return detail;
  return queue::QueueError::system_text(code);
}

FactsDisk& system_disk() {
  static SystemDisk disk;  // stateless
  return disk;
}

std::expected<void, FactsError> write_facts(const std::filesystem::path& root, const RecordingFacts& facts,
                                            FactsDisk& disk) {
  if (auto ok = check_id(facts.local_id); !ok) return ok;
  const auto folder = root / facts.local_id;
  const bool existed = disk.dir_exists(folder);
  if (auto made = disk.create_dirs(folder); !made) return std::unexpected(io(made.error()));
  std::string text;
  try {
    text = facts_text(facts);
  } catch (const std::exception&) {
    // A title that is not UTF-8 cannot be written as JSON.
    return std::unexpected(io(std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  const auto tmp = folder / kFactsTemp;
  if (auto w = write_temp(disk, tmp, text); !w) return w;
  if (auto moved = disk.rename(tmp, folder / kFactsFile); !moved) return std::unexpected(io(moved.error()));
  sync_dir(folder, disk);
  if (!existed) sync_dir(root, disk);
  return {};
}

void sync_dir(const std::filesystem::path& dir, FactsDisk& disk) {
  auto fd = disk.open_dir(dir);
  if (!fd) return;
  if (auto flushed = flush(disk, *fd); !flushed) {
    base::log::warn(kTarget, "a folder could not be synced: {}", queue::QueueError::system_text(flushed.error()));
  }
  (void)disk.close(*fd);
}

std::optional<RecordingFacts> read_facts(const std::filesystem::path& file) {
  auto text = base::fs::read_all(file);
  if (!text) return std::nullopt;
  auto facts = parse_facts(*text);
  if (!facts) {
    base::log::error(kTarget, "a facts file could not be read: {}", facts.error().message());
    return std::nullopt;
  }
  // The id names the meeting's folder wherever these facts go next.
  if (auto ok = check_id(facts->local_id); !ok) {
    base::log::error(kTarget, "a facts file could not be read: {}", ok.error().message());
    return std::nullopt;
  }
  return std::move(*facts);
}

void remove_facts(const std::filesystem::path& root, std::string_view local_id) {
  if (auto ok = check_id(local_id); !ok) {
    base::log::warn(kTarget, "could not remove a facts file: {}", ok.error().message());
    return;
  }
  const auto file = root / std::string(local_id) / kFactsFile;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    base::log::warn(kTarget, "could not remove a facts file: {}", queue::QueueError::system_text(last_error()));
  }
}

}  // namespace movrel_desktop_lib::session::meta
