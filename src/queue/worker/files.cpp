#include "queue/worker/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "queue/error.hpp"
#include "queue/types.hpp"

namespace movrel_desktop_lib::queue::worker {


std::expected<std::string, std::error_code> file_sha256_b64(const std::filesystem::path& path) {
  const base::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
  base::crypto::Sha256 hash;
  std::array<std::uint8_t, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  return base::crypto::base64(hash.finish());
}

void delete_piece_file(const std::filesystem::path& meeting_folder, const std::filesystem::path& piece_path) {
  if (!base::fs::inside(meeting_folder, piece_path)) {
    base::log::error(kTarget, "refusing to delete a file outside the meeting's folder");
    return;
  }
  const std::error_code ec = base::fs::unlink_below(meeting_folder, piece_path);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    base::log::warn(kTarget, "could not delete a confirmed piece: {}", QueueError::system_text(ec));
  }
}

bool delete_meeting_files(const std::filesystem::path& root, std::string_view local_id,
                          std::span<const std::filesystem::path> piece_paths) {
  if (!check_local_id(local_id)) return false;
  const std::filesystem::path folder = root / std::string(local_id);
  for (const auto& p : piece_paths) delete_piece_file(folder, p);
  if (const std::error_code ec = base::fs::remove_tree(folder); ec) {
    base::log::warn(kTarget, "could not delete a meeting's folder: {}", QueueError::system_text(ec));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return false;
  return errno == ENOENT;
}

void tidy_empty_dirs(const std::filesystem::path& root, std::string_view local_id) {
  if (!check_local_id(local_id)) return;
  const std::filesystem::path folder = root / std::string(local_id);
  (void)::rmdir((folder / "mic").c_str());
  (void)::rmdir((folder / "call").c_str());
  (void)::rmdir(folder.c_str());
}

}  // namespace movrel_desktop_lib::queue::worker
