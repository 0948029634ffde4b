#include "transcribe/found/finder.hpp"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

constexpr std::string_view kBundleFiles[] = {"coremldata.bin", "model.mil", "weights/weight.bin"};
constexpr std::string_view kTokenizerBeside = "../../../openai/whisper-large-v3/tokenizer.json";

const fs::Entry* find_entry(const std::vector<fs::Entry>& entries, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const fs::Entry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

Finder::Finder(std::shared_ptr<const fs::ModelFs> files, places::Env env, std::span<const places::Place> table,
               std::span<const model::CatalogueRow> catalogue)
    : files_(std::move(files)), env_(std::move(env)), catalogue_(catalogue), roots_(places::roots(env_, table)) {}

namespace access {

std::expected<Cleared, Resolved> resolve(const Finder& finder, const fs::Path& path, std::uint8_t access) {
  std::deque<fs::Path> stack;
  for (const auto& c : fs::normalize(path)) stack.push_back(c);
  fs::Path current;
  int links = 0;
  while (!stack.empty()) {
    const fs::Path candidate = current / stack.front();
    stack.pop_front();
    if (!candidate.has_relative_path()) {
      current = candidate;
      continue;
    }
    if (access == kKeepOut && places::protected_area(finder.env(), candidate)) {
      return std::unexpected(Protected{candidate});
    }
    const auto text = finder.files().link_text(candidate);
    if (!text) {
      if (text.error() == std::errc::permission_denied) return std::unexpected(Denied{candidate});
      return std::unexpected(Missing{});
    }
    if (!*text) {
      current = candidate;
      continue;
    }
    if (++links > kMaxLinks) return std::unexpected(Missing{});
    const fs::Path target = fs::link_target(current, **text);
    std::vector<fs::Path> parts(target.begin(), target.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_front(*it);
    current.clear();
  }
  return Cleared{current};
}

}  // namespace access

std::optional<Finder::Reached> Finder::reach_child(const fs::Path& folder, const fs::Entry& entry,
                                                   std::uint8_t access) const {
  switch (entry.kind) {
    case fs::EntryKind::File:
    case fs::EntryKind::Dir: {
      fs::Path p = folder / entry.name;
      if (access == kKeepOut && places::protected_area(env_, p)) return std::nullopt;
      return Reached{std::move(p), entry.kind == fs::EntryKind::Dir};
    }
    case fs::EntryKind::Link: {
      const auto cleared = access::resolve(*this, fs::link_target(folder, entry.link), access);
      if (!cleared) return std::nullopt;
      const auto st = files_->stat(cleared->path);
      if (!st) return std::nullopt;
      return Reached{cleared->path, st->is_dir};
    }
    case fs::EntryKind::Other: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::Stat> Finder::file_below(const fs::Path& base, std::string_view relative, std::uint8_t access) const {
  fs::Path current = base;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = relative.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string_view piece = relative.substr(pos, last ? std::string_view::npos : slash - pos);
    const auto entries = files_->list(current);
    if (!entries) return std::nullopt;
    const fs::Entry* e = find_entry(*entries, piece);
    if (e == nullptr) return std::nullopt;
    const auto reached = reach_child(current, *e, access);
    if (!reached || reached->is_dir == last) return std::nullopt;
    current = reached->path;
    if (last) break;
    pos = slash + 1;
  }
  const auto st = files_->stat(current);
  if (!st) return std::nullopt;
  return *st;
}

std::optional<Finder::FileAt> Finder::file_at(const fs::Path& folder, std::string_view name, std::uint8_t access) const {
  const auto entries = files_->list(folder);
  if (!entries) return std::nullopt;
  const fs::Entry* e = find_entry(*entries, name);
  if (e == nullptr) return std::nullopt;
  const auto reached = reach_child(folder, *e, access);
  if (!reached || reached->is_dir) return std::nullopt;
  const auto st = files_->stat(reached->path);
  if (!st) return std::nullopt;
  return FileAt{reached->path, *st};
}

std::expected<coreml::CoreMlFiles, std::error_code> Finder::core_ml_files(const fs::Path& folder,
                                                                          classify::Provider kind,
                                                                          std::string_view name,
                                                                          std::uint8_t access) const {
  const auto real = access::resolve(*this, folder, access);
  if (!real) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const auto req = coreml::required(kind, name);
  std::vector<coreml::FileRecord> found;
  bool missing = false;
  const auto look = [&](const std::string& rel) {
    if (const auto st = file_below(real->path, rel, access)) {
      found.push_back({rel, st->bytes, st->modified_ms});
    } else {
      missing = true;
    }
  };
  for (const auto& bundle : req.models) {
    for (const auto file : kBundleFiles) look(fmt::format("{}.mlmodelc/{}", bundle, file));
  }
  for (const auto& file : req.files) look(file);
  coreml::CoreMlFiles out;
  if (kind == classify::Provider::Whisperkit) {
    std::optional<fs::Path> tokenizer_file;
    const auto beside = access::resolve(*this, fs::normalize(real->path / kTokenizerBeside), access);
    if (beside) {
      if (const auto st = files_->stat(beside->path); st && !st->is_dir) tokenizer_file = beside->path;
    }
    if (!tokenizer_file) {
      if (const auto at = file_at(real->path, "tokenizer.json", access)) tokenizer_file = at->path;
    }
    bool have = false;
    if (tokenizer_file) {
      const auto dir = access::resolve(*this, tokenizer_file->parent_path(), access);
      const auto tok = files_->stat(*tokenizer_file);
      if (dir && tok) {
        if (const auto config = file_at(dir->path, "tokenizer_config.json", access)) {
          found.push_back({"tokenizer.json", tok->bytes, tok->modified_ms});
          found.push_back({"tokenizer_config.json", config->stat.bytes, config->stat.modified_ms});
          out.tokenizer = dir->path;
          have = true;
        }
      }
    }
    if (!have) missing = true;
  }
  for (const auto& f : found) {
    out.bytes += f.bytes;
    out.modified_ms = std::max(out.modified_ms, f.modified_ms);
  }
  out.fingerprint = coreml::fingerprint(real->path.string(), found);
  out.complete = !missing && !req.models.empty();
  return out;
}

std::string folder_name(const fs::Path& path) {
  const std::string last = base::text::to_valid_utf8(path.filename().string());
  const fs::Path parent = path.parent_path();
  if (parent.filename() == "snapshots") {
    const std::string grand = base::text::to_valid_utf8(parent.parent_path().filename().string());
    if (grand.starts_with("models--")) {
      const std::string rest = grand.substr(8);
      const auto cut = rest.find("--");
      return cut == std::string::npos ? rest : rest.substr(cut + 2);
    }
  }
  return last;
}

std::optional<std::string> hub_repo_name(std::string_view name) {
  if (!name.starts_with("models--")) return std::nullopt;
  const std::string_view rest = name.substr(8);
  const auto cut = rest.find("--");
  return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 2));
}

}  // namespace movrel_desktop_lib::transcribe::found
