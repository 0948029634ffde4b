#include "transcribe/model/download.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::model {

namespace {

namespace fsys = std::filesystem;

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

std::expected<void, ModelError> enough_room(const FreeSpace& free_space, std::uint64_t still_needed) {
  if (!free_space) return {};
  const auto free = free_space();
  if (free && *free < still_needed + kSpareBytes) return std::unexpected(ModelError::no_space());
  return {};
}

}  // namespace

std::string ModelError::message() const {
  switch (kind_) {
    case Kind::Cancelled: return "cancelled";
    case Kind::Mismatch: return "the downloaded file is not the expected model";
    case Kind::Network: return "network: " + text_;
    case Kind::Disk: return "disk: " + text_;
    case Kind::NoSpace: return "not enough free space for the model";
  }
  return {};
}

std::expected<void, ModelError> download(const ModelStore& store, HttpGet& client, const std::string& url,
                                         const Cancel& cancel, const Progress& progress, const FreeSpace& free_space) {
  const std::uint64_t total = store.model().bytes;
  if (auto room = enough_room(free_space, total); !room) return room;
  if (auto real = store.real_folders(); !real) return std::unexpected(ModelError::disk(real.error().message()));
  if (auto made = base::fs::create_dirs(store.folder()); !made) {
    return std::unexpected(ModelError::disk(made.error().message()));
  }
  const fsys::path partial = store.partial_path();
  auto got = download_to(client, url, partial, total, cancel, progress, free_space);
  if (!got) {
    std::error_code ec;
    fsys::remove(partial, ec);
    return std::unexpected(got.error());
  }
  return accept(store, partial, got->sha256, got->received);
}

std::expected<Downloaded, ModelError> download_to(HttpGet& client, const std::string& url, const fsys::path& partial,
                                                  std::uint64_t total, const Cancel& cancel, const Progress& progress,
                                                  const FreeSpace& free_space) {
  base::fs::Fd file;
  base::crypto::Sha256 digest;
  std::uint64_t received = 0;
  std::uint64_t checked_at = 0;
  bool first = true;

  auto head = [&](long status) -> HttpGet::Step {
    if (status < 200 || status > 299) return std::unexpected(ModelError::network("HTTP " + std::to_string(status)));
    auto made = base::fs::create_fresh(partial, 0666);
    if (!made) return std::unexpected(ModelError::disk(made.error().message()));
    file = std::move(*made);
    if (progress) progress(0, total);
    return {};
  };
  auto part = [&](std::string_view bytes) -> HttpGet::Step {
    received += bytes.size();
    if (first || received - checked_at > kSpaceCheckStep - 1) {
      first = false;
      checked_at = received;
      if (auto room = enough_room(free_space, total > received ? total - received : 0); !room) return room;
    }
    // Caught before the extra bytes reach the disk: a longer body is never the model.
    if (received > total) return std::unexpected(ModelError::mismatch());
    digest.update(bytes);
    if (auto w = base::fs::write_all(file.get(), bytes); !w) return std::unexpected(ModelError::disk(w.error().message()));
    if (progress) progress(received, total);
    if (cancel->load()) return std::unexpected(ModelError::cancelled());
    return {};
  };
  if (auto got = client.get(url, *cancel, head, part); !got) return std::unexpected(got.error());
  if (!file.valid()) return std::unexpected(ModelError::disk("the answer had no body"));
  if (::fdatasync(file.get()) != 0) return std::unexpected(ModelError::disk(errno_text(errno)));
  const auto sum = digest.finish();
  return Downloaded{base::crypto::hex(sum), received};
}

std::expected<void, ModelError> accept(const ModelStore& store, const fsys::path& partial, std::string_view sha256,
                                       std::uint64_t received) {
  if (auto real = store.real_folders(); !real) return std::unexpected(ModelError::disk(real.error().message()));
  const std::string_view want = store.model().sha256;
  const bool same = received == store.model().bytes && sha256.size() == want.size() &&
                    base::text::ascii_lower(sha256) == base::text::ascii_lower(want);
  std::error_code ec;
  if (!same) {
    fsys::remove(partial, ec);
    return std::unexpected(ModelError::mismatch());
  }
  fsys::rename(partial, store.model_path(), ec);
  if (ec) {
    std::error_code ignored;
    fsys::remove(partial, ignored);
    return std::unexpected(ModelError::disk(ec.message()));
  }
  return {};
}

}  // namespace movrel_desktop_lib::transcribe::model
