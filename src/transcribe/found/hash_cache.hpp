#pragma once
// Digests of whisper.cpp files computed earlier, keyed by path, size and modification time, so a
// repeated search reads an unchanged file once. A performance aid only: a lost or damaged file
// costs time, never correctness, so reading and writing it never report errors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::transcribe::found {

struct CacheEntry {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  std::string sha256;
  bool operator==(const CacheEntry&) const = default;
};

struct HashCache {
  static constexpr std::size_t kMaxEntries = 64;
  std::vector<CacheEntry> entries;  // oldest first, one per path

  // An empty cache when the file is missing, unreadable or not in this format.
  static HashCache load(const std::filesystem::path& file);
  // Writes "<name>.tmp" beside the file and renames it over; failures are dropped.
  void save(const std::filesystem::path& file) const;
  // Replaces the path's entry (moving it to the end) and keeps the newest 64.
  void put(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t modified_ms, std::string sha256);
  // The digest stored for exactly this path, size and time.
  std::optional<std::string> lookup(const std::filesystem::path& path, std::uint64_t bytes,
                                    std::uint64_t modified_ms) const;
};

}  // namespace movrel_desktop_lib::transcribe::found
