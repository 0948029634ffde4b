#include "transcribe/found/hash_cache.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "transcribe/found/fs.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

using base::json::Value;

CacheEntry entry_from_json(const Value& v) {
  const base::json::Object o(v, "struct CacheEntry");
  return {o.req<std::string>("path"), o.req<std::uint64_t>("bytes"), o.req<std::uint64_t>("modifiedMs"),
          o.req<std::string>("sha256")};
}

HashCache cache_from_json(const Value& v) {
  const base::json::Object o(v, "struct HashCache");
  HashCache c;
  const Value* entries = o.find("entries");
  if (entries == nullptr || !entries->is_array()) throw base::json::ReadError("missing field `entries`");
  for (const auto& e : *entries) c.entries.push_back(entry_from_json(e));
  return c;
}

}  // namespace

HashCache HashCache::load(const std::filesystem::path& file) {
  const auto text = base::fs::read_all(file);
  if (!text) return {};
  try {
    auto read = base::json::read(*text, cache_from_json);
    return read ? std::move(*read) : HashCache{};
  } catch (const std::exception&) {
    return {};
  }
}

void HashCache::save(const std::filesystem::path& file) const {
  (void)base::fs::create_dirs(file.parent_path());
  Value entries_json = Value::array();
  for (const auto& e : entries) {
    Value v = Value::object();
    v["path"] = e.path.string();
    v["bytes"] = e.bytes;
    v["modifiedMs"] = e.modified_ms;
    v["sha256"] = e.sha256;
    entries_json.push_back(std::move(v));
  }
  Value root = Value::object();
  root["entries"] = std::move(entries_json);
  base::fs::WriteOptions opts;
  opts.sync_file = false;
  opts.fixed_temp = true;
  (void)base::fs::write_atomic(file, base::json::dump_pretty(root), opts);
}

void HashCache::put(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t modified_ms,
                    std::string sha256) {
  std::erase_if(entries, [&](const CacheEntry& e) { return fs::same_path(e.path, path); });
  entries.push_back({path, bytes, modified_ms, std::move(sha256)});
  if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
}

std::optional<std::string> HashCache::lookup(const std::filesystem::path& path, std::uint64_t bytes,
                                             std::uint64_t modified_ms) const {
  for (const auto& e : entries) {
    if (fs::same_path(e.path, path) && e.bytes == bytes && e.modified_ms == modified_ms) return e.sha256;
  }
  return std::nullopt;
}

}  // namespace movrel_desktop_lib::transcribe::found
