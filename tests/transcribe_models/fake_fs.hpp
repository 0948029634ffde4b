#pragma once
// A scripted file layer: folders, files, links and folders the system refuses, which root cannot
// produce with chmod.
#include <algorithm>
#include <map>
#include <string>

#include "transcribe/found/fs.hpp"

namespace movrel_desktop_lib::transcribe::found::testing {

class FakeFs final : public fs::ModelFs {
 public:
  struct Node {
    fs::EntryKind kind = fs::EntryKind::Dir;
    std::string link;
    std::uint64_t bytes = 0;
    std::uint64_t modified_ms = 0;
    bool denied = false;  // listing it, or reading a link inside it, is refused
  };

  void dir(const std::string& p, bool denied = false) { add(p, {fs::EntryKind::Dir, {}, 0, 0, denied}); }
  void file(const std::string& p, std::uint64_t bytes = 1, std::uint64_t ms = 1) {
    add(p, {fs::EntryKind::File, {}, bytes, ms, false});
  }
  void link(const std::string& p, const std::string& target) { add(p, {fs::EntryKind::Link, target, 0, 0, false}); }

  std::expected<std::optional<std::string>, std::error_code> link_text(const fs::Path& path) const override {
    if (auto e = refused(path)) return std::unexpected(*e);
    const auto it = nodes_.find(path.string());
    if (it == nodes_.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (it->second.kind != fs::EntryKind::Link) return std::optional<std::string>{};
    return std::optional<std::string>{it->second.link};
  }
  std::expected<std::vector<fs::Entry>, std::error_code> list(const fs::Path& folder) const override {
    const auto it = nodes_.find(folder.string());
    if (it == nodes_.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (it->second.denied) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    std::vector<fs::Entry> out;
    for (const auto& [p, n] : nodes_) {
      const fs::Path pp(p);
      if (pp.parent_path() == folder && pp != folder) out.push_back({pp.filename().string(), n.kind, n.link});
    }
    return out;
  }
  std::expected<fs::Stat, std::error_code> stat(const fs::Path& path) const override {
    fs::Path p = path;
    for (int i = 0; i < 40; ++i) {
      const auto it = nodes_.find(p.string());
      if (it == nodes_.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      if (it->second.kind != fs::EntryKind::Link) {
        return fs::Stat{it->second.bytes, it->second.modified_ms, it->second.kind == fs::EntryKind::Dir};
      }
      p = fs::link_target(p.parent_path(), it->second.link);
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  // A file's first bytes; a path without scripted bytes reads as empty.
  std::map<std::string, std::string> heads;
  std::expected<std::string, std::error_code> read_head(const fs::Path& path, std::size_t n) const override {
    const auto it = heads.find(path.string());
    return it == heads.end() ? std::string{} : it->second.substr(0, n);
  }
  // A path without a scripted digest answers as if stopped. Otherwise the stop test is asked and
  // progress told per MiB of the file's size, as the real layer does.
  std::map<std::string, std::expected<std::string, std::error_code>> digests;
  std::expected<std::optional<std::string>, std::error_code> sha256(const fs::Path& path, const fs::StopTest& stop,
                                                                    const fs::Progress& progress) const override {
    const auto it = digests.find(path.string());
    if (it == digests.end()) return std::optional<std::string>{};
    if (!it->second) return std::unexpected(it->second.error());
    const std::uint64_t size = stat(path).value_or(fs::Stat{}).bytes;
    for (std::uint64_t done = 0; done < size;) {
      if (stop()) return std::optional<std::string>{};
      done = std::min<std::uint64_t>(size, done + (1u << 20));
      progress(done);
    }
    return std::optional<std::string>{*it->second};
  }

 private:
  void add(const std::string& p, Node n) {
    nodes_[p] = std::move(n);
    for (fs::Path q = fs::Path(p).parent_path(); q.has_relative_path(); q = q.parent_path()) {
      nodes_.try_emplace(q.string(), Node{});
    }
    nodes_.try_emplace("/", Node{});
  }
  // A path inside a denied folder cannot be examined.
  std::optional<std::error_code> refused(const fs::Path& path) const {
    for (fs::Path q = path.parent_path(); q.has_relative_path(); q = q.parent_path()) {
      const auto it = nodes_.find(q.string());
      if (it != nodes_.end() && it->second.denied) return std::make_error_code(std::errc::permission_denied);
    }
    return std::nullopt;
  }
  std::map<std::string, Node> nodes_;
};

}  // namespace movrel_desktop_lib::transcribe::found::testing
