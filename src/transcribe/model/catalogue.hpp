#pragma once
// The official ggml builds of the large-v3 speech model that the transcriber knows by size and
// digest, the one of them it can download, and the models folder that keeps the download.
//
// The folder is the app's own: if it or its parent is a symbolic link, nothing is read or deleted
// through it, so a link planted there cannot make the app delete or trust a file elsewhere.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::transcribe::model {

struct CatalogueRow {
  std::string_view name;
  std::string_view file;
  std::string_view variant;
  std::string_view sha256;  // lower-case hex, the published digest of that exact file
  std::uint64_t bytes = 0;
  bool turbo = false;
};

// The model hub's ggml repository at revision 5359861c739e955e79d9a303bcbc70fb988958b1.
inline constexpr std::array<CatalogueRow, 5> kCatalogue{{
    {"ggml-large-v3", "ggml-large-v3.bin", "f16", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
     3'095'033'483, false},
    {"ggml-large-v3-q5_0", "ggml-large-v3-q5_0.bin", "q5_0",
     "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1", 1'081'140'203, false},
    {"ggml-large-v3-turbo", "ggml-large-v3-turbo.bin", "f16",
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", 1'624'555'275, true},
    {"ggml-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", "q5_0",
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", 574'041'195, true},
    {"ggml-large-v3-turbo-q8_0", "ggml-large-v3-turbo-q8_0.bin", "q8_0",
     "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1", 874'188'075, true},
}};

struct DownloadRecord {
  std::string_view name;
  std::string_view file;
  std::string_view address;
  std::string_view sha256;
  std::uint64_t bytes = 0;
};

inline constexpr DownloadRecord kDownload{
    "ggml-large-v3-q5_0", "ggml-large-v3-q5_0.bin",
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
    "ggml-large-v3-q5_0.bin",
    kCatalogue[1].sha256, kCatalogue[1].bytes};

class StoreError {
 public:
  explicit StoreError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }

 private:
  std::string text_;
};

class ModelStore {
 public:
  // `folder`: the transcription folder joined with "models".
  ModelStore(std::filesystem::path folder, DownloadRecord model) : folder_(std::move(folder)), model_(model) {}

  // Fails with "{} is a link, not a folder of the app's own" when the folder or its parent is a link.
  std::expected<void, StoreError> real_folders() const;
  // The model file is there with exactly the record's size (the digest is not checked).
  bool present() const;
  // Deletes the model file, then the partial file; whether any was removed.
  std::expected<bool, StoreError> remove() const;
  // Deletes the partial file, ignoring every error.
  void remove_partial() const;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path model_path() const { return folder_ / model_.file; }
  std::filesystem::path partial_path() const { return folder_ / (std::string(model_.file) + ".part"); }
  const DownloadRecord& model() const { return model_; }

 private:
  std::filesystem::path folder_;
  DownloadRecord model_;
};

// Lower-case hex, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace movrel_desktop_lib::transcribe::model
