#pragma once
// What a CoreML model folder must hold, and the fingerprint that stands for a CoreML model's
// digest (over file names, sizes and times, since such a model is a folder of many files).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/found/classify.hpp"

namespace movrel_desktop_lib::transcribe::found::coreml {

struct Required {
  std::vector<std::string> models;  // compiled bundle base names, looked up as "<name>.mlmodelc"
  std::vector<std::string> files;
  bool operator==(const Required&) const = default;
};

struct FileRecord {
  std::string name;  // relative to the model folder
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  auto operator<=>(const FileRecord&) const = default;
};

struct CoreMlFiles {
  std::string fingerprint;
  std::optional<std::filesystem::path> tokenizer;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  bool complete = false;
};

Required required(classify::Provider kind, std::string_view name);
// 3 for "0.6b-v3", 2 for "0.6b-v2", none otherwise.
std::optional<int> parakeet_version(std::string_view name);
// "coreml-" and the SHA-256 of the folder text and the sorted records; independent of list order.
std::string fingerprint(std::string_view folder, std::span<const FileRecord> files);

}  // namespace movrel_desktop_lib::transcribe::found::coreml
