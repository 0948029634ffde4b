#pragma once
// The records the model search shares with the hub, the stored state and the processing view: a
// found model, where it came from, the model being hashed and one search's result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "transcribe/found/classify.hpp"
#include "transcribe/model/catalogue.hpp"

namespace movrel_desktop_lib::transcribe::found {

struct Source {
  std::optional<std::string> app;
  std::string folder;  // the search root's display text

  // "app" (null for none), "folder".
  base::json::Value to_json() const;
  // "folder" required, "app" optional; unknown keys skipped, a repeated key refused.
  static Source from_json(const base::json::Value& v);
  bool operator==(const Source&) const = default;
};

struct FoundModel {
  std::filesystem::path path;
  std::string model;  // the family's display text
  Source source;
  std::string name;
  std::optional<std::string> variant;
  std::optional<std::filesystem::path> tokenizer;
  std::optional<std::string> sha256;
  std::optional<model::CatalogueRow> catalogue;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  std::optional<classify::Serves> serves;
  std::optional<classify::Provider> provider;
  classify::Format format = classify::Format::WhisperCpp;
  std::optional<classify::Reason> reason;

  // For the user interface: "path", "model", "format", "variant", "source", "bytes", "reason",
  // "serves", "provider"; the name, tokenizer, digest, catalogue row and time stay private.
  base::json::Value to_json() const;
};

struct Checking {
  std::string model;
  std::optional<std::string> variant;
  Source source;
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  base::json::Value to_json() const;
  bool operator==(const Checking&) const = default;
};

struct Search {
  std::vector<FoundModel> models;
  std::vector<std::string> denied;  // in order, no repeats
  bool everywhere = false;
  bool stopped = false;
};

}  // namespace movrel_desktop_lib::transcribe::found

namespace movrel_desktop_lib::transcribe {

// The hub's model-search state, in memory only.
struct SearchNever {};
struct SearchLooking {
  std::optional<found::Checking> checking;
  bool everywhere = false;
};
struct SearchDone {
  found::Search search;
};
using SearchState = std::variant<SearchNever, SearchLooking, SearchDone>;

}  // namespace movrel_desktop_lib::transcribe
