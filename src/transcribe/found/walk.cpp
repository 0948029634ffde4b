#include "transcribe/found/walk.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::found {

namespace {

const fs::Entry* entry_named(std::span<const fs::Entry> entries, std::string_view name) {
  const auto it = std::ranges::find_if(entries, [&](const fs::Entry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

bool has(std::span<const fs::Entry> entries, std::string_view name) { return entry_named(entries, name) != nullptr; }

bool is_mlmodelc(std::string_view lower_name) {
  return lower_name.size() >= 9 && lower_name.ends_with(".mlmodelc");
}

bool is_transformers_weights(std::string_view name) {
  if (name == "model.safetensors" || name == "pytorch_model.bin") return true;
  return name.starts_with("model-") && name.size() >= 12 && name.ends_with(".safetensors");
}

enum class FileRule : std::uint8_t { None, WhisperCpp, Checkpoint };

// What a file of this name in this folder may be, by its name alone (as listed, not lower-cased).
FileRule rule_of(std::string_view name, const fs::Path& folder) {
  if (name.ends_with(".bin")) return name.starts_with("for-tests-") ? FileRule::None : FileRule::WhisperCpp;
  if (name.ends_with(".pt") && folder_name(folder) == "whisper") return FileRule::Checkpoint;
  return FileRule::None;
}

// "ggml-tiny.bin" is named "ggml-tiny"; a name without ".bin" gives nothing.
std::string name_before_bin(const fs::Path& path) {
  const std::string last = base::text::to_valid_utf8(path.filename().string());
  const auto cut = last.rfind(".bin");
  return cut == std::string::npos ? std::string{} : last.substr(0, cut);
}

}  // namespace

Walk::Walk(const Finder& finder, const clock::Clock& clock, const places::Root& root, Source source,
           fs::StopTest stop, std::set<fs::Path>& seen, std::span<const fs::Path> excluded, std::uint8_t access)
    : finder_(finder),
      clock_(clock),
      root_(root),
      source_(std::move(source)),
      stop_(std::move(stop)),
      seen_(seen),
      excluded_(excluded),
      access_(access) {}

bool Walk::limit_reached() const {
  if (stop_ && stop_()) return true;
  if (entries > kWalkMaxEntries) return true;
  return started && clock_.mono_ms() - *started > kWalkMaxMs;
}

bool Walk::is_excluded(const fs::Path& path) const {
  return std::ranges::any_of(excluded_, [&](const fs::Path& e) { return fs::starts_with(path, e); });
}

std::optional<fs::Path> Walk::visit(const fs::Path& folder, int depth) {
  if (limit_reached() || is_excluded(folder)) return std::nullopt;
  if (!seen_.insert(folder).second) return std::nullopt;
  auto listed = finder_.files().list(folder);
  if (!listed) {
    if (depth == 0 && listed.error() == std::errc::permission_denied) return folder;
    return std::nullopt;
  }
  if (!started) started = clock_.mono_ms();
  entries += listed->size();
  std::vector<fs::Entry> list = std::move(*listed);
  std::ranges::sort(list, {}, &fs::Entry::name);

  if (auto model = folder_model(folder, list)) {
    found.push_back(std::move(*model));
    return std::nullopt;
  }
  for (const fs::Entry& e : list) {
    // Most of a home is plain files no model has the name of: they cost their listing and nothing
    // more (no path, no access check, no file call).
    if (e.kind == fs::EntryKind::File && rule_of(e.name, folder) == FileRule::None) continue;
    if (limit_reached()) break;
    const auto reached = finder_.reach_child(folder, e, access_);
    if (!reached) continue;
    if (reached->is_dir) {
      visit_child_dir(reached->path, e.name, depth);
    } else {
      take_file(folder, reached->path, e.name);
    }
  }
  return std::nullopt;
}

void Walk::visit_child_dir(const fs::Path& path, std::string_view name, int depth) {
  const std::string lower = base::text::ascii_lower(name);
  if (name.starts_with('.') || lower == "node_modules" || lower == "blobs" || is_mlmodelc(lower)) return;
  if (is_excluded(path)) return;
  const bool parakeet = lower.find("parakeet") != std::string::npos;
  if (depth == 0 && root_.hub &&
      !(lower.starts_with("models--") && (lower.find("whisper") != std::string::npos || parakeet))) {
    return;
  }
  if (parakeet) {
    if (!has_core_ml(path, 4)) return;
    const std::string text = hub_repo_name(name).value_or(std::string(name));
    FoundModel model = item(path, classify::Family{classify::Named{text}}, classify::Format::CoreMl, std::nullopt, 0, 0);
    model.name = text;
    check_core_ml(model, classify::Provider::Fluidaudio, text);
    found.push_back(std::move(model));
    return;
  }
  if (depth < root_.depth) visit(path, depth + 1);
}

void Walk::take_file(const fs::Path& folder, const fs::Path& path, std::string_view name) {
  if (is_excluded(path)) return;
  const fs::ModelFs& files = finder_.files();
  const FileRule rule = rule_of(name, folder);
  if (rule == FileRule::WhisperCpp) {
    const auto head = files.read_head(path, classify::kGgmlHeaderBytes);
    if (!head) return;
    const auto header = classify::read_ggml_header(*head);
    if (!header) return;
    const auto st = files.stat(path);
    if (!st) return;
    FoundModel model = item(path, classify::family_of_ggml(*header, name), classify::Format::WhisperCpp,
                            classify::variant_of(header->weight_type), st->bytes, st->modified_ms);
    const bool catalogue_size = std::ranges::any_of(
        finder_.catalogue(), [&](const model::CatalogueRow& row) { return !row.turbo && row.bytes == st->bytes; });
    if (!model.reason && !catalogue_size) {
      model.reason = classify::Reason::NotOfficial;
      model.serves.reset();
    }
    found.push_back(std::move(model));
    return;
  }
  if (rule == FileRule::Checkpoint) {
    const auto family = classify::openai_whisper_checkpoint(name);
    if (!family) return;
    const auto st = files.stat(path);
    if (!st) return;
    found.push_back(item(path, *family, classify::Format::Pytorch, std::nullopt, st->bytes, st->modified_ms));
  }
}

std::optional<FoundModel> Walk::folder_model(const fs::Path& folder, std::span<const fs::Entry> list) {
  using classify::Format;
  const std::string display = folder_name(folder);
  if (has(list, "AudioEncoder.mlmodelc") && has(list, "TextDecoder.mlmodelc")) {
    auto family = config_family(folder, list);
    if (!family) family = classify::family_of_name(display);
    if (!family) family = classify::Family{classify::Whisper{}};
    FoundModel model = item(folder, *family, Format::Whisperkit, std::nullopt, 0, 0);
    model.name = display;
    check_core_ml(model, classify::Provider::Whisperkit, display);
    return model;
  }
  if (has(list, "model.bin") && has(list, "config.json") &&
      (has(list, "vocabulary.json") || has(list, "vocabulary.txt") || has(list, "tokenizer.json"))) {
    const auto weights = real_file(folder, list, "model.bin");
    if (!weights) return std::nullopt;
    const auto head = finder_.files().read_head(*weights, classify::kGgmlHeaderBytes);
    // A whisper.cpp file under the faster-whisper name is taken as such when the children are walked.
    if (!head || !classify::read_ggml_header(*head)) {
      const auto family = classify::family_of_name(display);
      if (!family || !std::holds_alternative<classify::Whisper>(family->kind)) return std::nullopt;
      const auto st = finder_.files().stat(*weights);
      return item(folder, *family, Format::FasterWhisper, std::nullopt, st ? st->bytes : 0, 0);
    }
  }
  if (std::ranges::any_of(list, [](const fs::Entry& e) { return is_transformers_weights(e.name); }) &&
      has(list, "config.json")) {
    if (const auto family = config_family(folder, list)) {
      return item(folder, *family, Format::Transformers, std::nullopt, 0, 0);
    }
  }
  return std::nullopt;
}

std::optional<classify::Family> Walk::config_family(const fs::Path& folder, std::span<const fs::Entry> list) const {
  const auto path = real_file(folder, list, "config.json");
  if (!path) return std::nullopt;
  const auto text = finder_.files().read_head(*path, kConfigMaxBytes);
  if (!text) return std::nullopt;
  return classify::family_of_config(*text);
}

std::optional<fs::Path> Walk::real_file(const fs::Path& folder, std::span<const fs::Entry> list,
                                        std::string_view name) const {
  const fs::Entry* e = entry_named(list, name);
  if (e == nullptr) return std::nullopt;
  const auto reached = finder_.reach_child(folder, *e, access_);
  if (!reached || reached->is_dir) return std::nullopt;
  return reached->path;
}

FoundModel Walk::item(const fs::Path& path, const classify::Family& family, classify::Format format,
                      std::optional<std::string> variant, std::uint64_t bytes, std::uint64_t modified_ms) const {
  FoundModel m;
  m.path = path;
  m.model = family.display();
  m.format = format;
  m.variant = std::move(variant);
  m.source = source_;
  m.bytes = bytes;
  m.modified_ms = modified_ms;
  const auto judgement = classify::judge(family, format);
  if (const auto* s = std::get_if<classify::Serves>(&judgement)) {
    m.serves = *s;
  } else {
    m.reason = std::get<classify::Reason>(judgement);
  }
  m.provider = classify::provider_of(format);
  m.name = name_before_bin(path);
  return m;
}

bool Walk::has_core_ml(const fs::Path& folder, int levels) {
  if (limit_reached()) return false;
  const auto listed = finder_.files().list(folder);
  if (!listed) return false;
  entries += listed->size();
  if (std::ranges::any_of(*listed, [](const fs::Entry& e) { return is_mlmodelc(e.name); })) return true;
  if (levels <= 0) return false;
  for (const fs::Entry& e : *listed) {
    if (e.kind != fs::EntryKind::Dir || e.name.starts_with('.') || e.name == "blobs") continue;
    const auto reached = finder_.reach_child(folder, e, access_);
    if (reached && has_core_ml(reached->path, levels - 1)) return true;
  }
  return false;
}

void Walk::check_core_ml(FoundModel& model, classify::Provider kind, std::string_view name) {
  if (model.reason || limit_reached()) return;
  const auto files = finder_.core_ml_files(model.path, kind, name, access_);
  if (!files) {
    model.reason = classify::Reason::Unreadable;
    model.serves.reset();
  } else if (files->complete) {
    model.bytes = files->bytes;
    model.modified_ms = files->modified_ms;
    model.sha256 = files->fingerprint;
    model.tokenizer = files->tokenizer;
  } else {
    model.reason = classify::Reason::Incomplete;
    model.serves.reset();
  }
}

}  // namespace movrel_desktop_lib::transcribe::found
