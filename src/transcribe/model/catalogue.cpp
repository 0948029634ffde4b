#include "transcribe/model/catalogue.hpp"

#include <system_error>

#include "base/crypto.hpp"

namespace movrel_desktop_lib::transcribe::model {

namespace {

namespace fs = std::filesystem;

// Removes one file; false when it was not there.
std::expected<bool, StoreError> remove_file(const fs::path& p) {
  std::error_code ec;
  const bool removed = fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(StoreError(p.string() + ": " + ec.message()));
  return removed;
}

}  // namespace

std::expected<void, StoreError> ModelStore::real_folders() const {
  for (const fs::path& p : {folder_, folder_.parent_path()}) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (!ec && fs::is_symlink(st)) return std::unexpected(StoreError(p.string() + " is a link, not a folder of the app's own"));
  }
  return {};
}

bool ModelStore::present() const {
  if (!real_folders()) return false;
  std::error_code ec;
  const auto size = fs::file_size(model_path(), ec);
  return !ec && size == model_.bytes;
}

std::expected<bool, StoreError> ModelStore::remove() const {
  if (auto ok = real_folders(); !ok) return std::unexpected(ok.error());
  auto model = remove_file(model_path());
  if (!model) return model;
  auto partial = remove_file(partial_path());
  if (!partial) return partial;
  return *model || *partial;
}

void ModelStore::remove_partial() const {
  if (!real_folders()) return;
  std::error_code ec;
  fs::remove(partial_path(), ec);
}

std::string hex(std::span<const std::uint8_t> bytes) { return base::crypto::hex(bytes); }

}  // namespace movrel_desktop_lib::transcribe::model
