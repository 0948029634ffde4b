#include <algorithm>

#include "base/text.hpp"
#include "capture/call/process_tree.hpp"
#include "detect/apps.hpp"
#include "detect/mac/snapshot.hpp"

namespace movrel_desktop_lib::detect::mac {
namespace {

constexpr std::size_t kMaxWalk = 32;

template <class T>
bool has(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_call_assertion(const PowerAssertion& a, const std::string& bundle_id) {
  const auto name = base::text::ascii_lower(a.assert_name);
  return std::any_of(apps::APPS.begin(), apps::APPS.end(), [&](const apps::AppSpec& row) {
    if (!row.claims(api::types::Platform::Mac, bundle_id, a.process_name)) return false;
    return std::any_of(row.assertion_words.begin(), row.assertion_words.end(),
                       [&](std::string_view w) { return name.find(w) != std::string::npos; }) ||
           std::any_of(row.assertion_types.begin(), row.assertion_types.end(),
                       [&](std::string_view t) { return a.assert_type == t; });
  });
}

bool is_webrtc(const PowerAssertion& a) {
  const auto name = base::text::ascii_lower(a.assert_name);
  return name.find("webrtc") != std::string::npos || name.find("peerconnection") != std::string::npos;
}

std::string file_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The windows read for one tree root, as the record's titles, strips and unread windows.
void add_windows(const MacSnapshot& snap, const Tree& tree, std::uint32_t root, rules::ProcessObservation& o) {
  std::vector<std::uint32_t> numbers;
  for (const auto& w : snap.windows) {
    if (tree.root(w.pid) != root) continue;
    numbers.push_back(w.window_number);
    if (!w.title.empty() && !has(o.titles, w.title)) o.titles.push_back(w.title);
    if (!w.tabs) continue;
    rules::TabStrip strip{.window_title = w.title, .address = w.address, .window_number = w.window_number,
                          .partial = w.partial};
    for (std::size_t i = 0; i < w.tabs->size(); ++i) {
      if ((*w.tabs)[i].selected && !strip.selected) strip.selected = i;
      strip.tabs.push_back((*w.tabs)[i].title);
    }
    o.tab_strips.push_back(std::move(strip));
  }
  for (const auto& cg : snap.cg_windows) {
    if (tree.root(cg.pid) == root && !has(numbers, cg.number)) o.unread_windows.push_back(cg.number);
  }
}

}  // namespace

std::optional<std::string> bundle_folder(std::string_view exe) {
  auto dir = capture::mac::process_tree::app_bundle_dir(exe);
  if (dir) *dir += '/';
  return dir;
}

Tree::Tree(const std::vector<ProcEntry>& processes) {
  nodes_.reserve(processes.size());
  for (const auto& p : processes) nodes_.try_emplace(p.pid, Node{&p, bundle_folder(p.exe)});
}

const Tree::Node* Tree::find(std::uint32_t pid) const {
  const auto it = nodes_.find(pid);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::uint32_t Tree::root(std::uint32_t pid) const {
  const auto* p = find(pid);
  if (p != nullptr && p->bundle) return root_in(pid, *p->bundle);
  const std::uint32_t g = p != nullptr ? p->entry->responsible : 0;
  const auto* r = find(g);
  if (r != nullptr && g != pid && g > 1 && r->bundle) return root_in(g, *r->bundle);
  return pid;
}

std::uint32_t Tree::root_in(std::uint32_t pid, const std::string& bundle) const {
  for (std::size_t step = 0; step < kMaxWalk; ++step) {
    const auto* p = find(pid);
    if (p == nullptr) return pid;
    const auto q = p->entry->ppid;
    if (q <= 1) return pid;
    const auto* parent = find(q);
    if (parent == nullptr || !parent->bundle || *parent->bundle != bundle) return pid;
    pid = q;
  }
  return pid;
}

std::vector<rules::ProcessObservation> observations(const MacSnapshot& snap, std::uint32_t own_pid) {
  const Tree tree(snap.processes);
  const auto own_root = tree.root(own_pid);
  std::vector<std::uint32_t> candidates;
  for (const auto& a : snap.power_assertions) {
    const auto pid = static_cast<std::uint32_t>(a.pid);
    if (!has(candidates, pid)) candidates.push_back(pid);
  }
  for (const auto& a : snap.audio) {
    if (a.input && !has(candidates, a.pid)) candidates.push_back(a.pid);
  }
  std::unordered_map<std::uint32_t, const ProcEntry*> by_pid;
  for (const auto& p : snap.processes) by_pid.try_emplace(p.pid, &p);
  const auto entry = [&](std::uint32_t pid) -> const ProcEntry* {
    const auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  };

  std::vector<rules::ProcessObservation> out;
  for (const auto pid : candidates) {
    const auto root = tree.root(pid);
    if (root == own_root || pid == own_pid) continue;
    rules::ProcessObservation o{.pid = pid, .root = root};
    const auto* r = entry(root);
    const auto* p = entry(pid);
    if (r != nullptr && !r->bundle_id.empty()) {
      o.bundle_id = r->bundle_id;
    } else if (p != nullptr && !p->bundle_id.empty()) {
      o.bundle_id = p->bundle_id;
    } else {
      const auto audio = std::find_if(snap.audio.begin(), snap.audio.end(), [&](auto& a) { return a.pid == pid; });
      if (audio != snap.audio.end()) o.bundle_id = audio->bundle_id;
    }
    bool named = false;
    for (const auto& a : snap.power_assertions) {
      if (static_cast<std::uint32_t>(a.pid) != pid) continue;
      if (!named) o.name = a.process_name;
      named = true;
      o.call_assertion = o.call_assertion || is_call_assertion(a, o.bundle_id);
      o.webrtc = o.webrtc || is_webrtc(a);
    }
    if (!named && p != nullptr) o.name = file_name(p->exe);
    o.mic = std::any_of(snap.audio.begin(), snap.audio.end(), [&](auto& a) { return a.pid == pid && a.input; });
    if (!o.mic && !o.call_assertion && !o.webrtc) continue;
    add_windows(snap, tree, root, o);
    o.browser = apps::is_browser_app(api::types::Platform::Mac, o.bundle_id);
    out.push_back(std::move(o));
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace movrel_desktop_lib::detect::mac
