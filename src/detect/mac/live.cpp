#include "detect/mac/live.hpp"

#include <algorithm>
#include <limits>

#include "capture/call/process_tree.hpp"
#include "platform/coreaudio/linux_process_info.hpp"

namespace movrel_desktop_lib::detect::mac::live {
namespace {

namespace ca = platform::coreaudio;
namespace ax = platform::accessibility;
namespace process_tree = capture::mac::process_tree;

bool listed(const std::vector<std::uint32_t>& list, std::uint32_t pid) {
  return std::find(list.begin(), list.end(), pid) != list.end();
}

std::optional<std::uint32_t> parent_of(ca::ProcessInfo& info, std::uint32_t pid) {
  std::int32_t parent = 0;
  if (info.bsd_info(static_cast<std::int32_t>(pid), parent) != ca::ProcessInfo::kBsdInfoSize) return std::nullopt;
  return static_cast<std::uint32_t>(std::max(parent, 0));
}

std::optional<std::int32_t> as_i32(const std::optional<std::int64_t>& v) {
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

std::optional<std::vector<PowerAssertion>> read_assertions(platform::processes::PowerAssertions& source) {
  auto raw = source.by_process();
  if (!raw) return std::nullopt;
  std::vector<PowerAssertion> out;
  for (auto& a : *raw) {
    const auto pid = as_i32(a.pid);
    if (!pid || *pid < 0) continue;
    out.push_back(PowerAssertion{*pid, std::move(a.process_name), std::move(a.assert_name), std::move(a.assert_type)});
  }
  return out;
}

std::optional<std::vector<AudioEntry>> read_audio(platform::processes::AudioProcesses& source) {
  auto raw = source.list();
  if (!raw) return std::nullopt;
  std::vector<AudioEntry> out;
  for (auto& a : *raw) out.push_back(AudioEntry{std::move(a.bundle_id), a.pid, a.input, a.output});
  return out;
}

}  // namespace

std::optional<std::vector<platform::processes::AudioUse>> CoreAudioProcesses::list() {
  const auto objects = hw_->process_objects();
  if (!objects) return std::nullopt;
  std::vector<platform::processes::AudioUse> out;
  for (const auto object : *objects) {
    if (auto p = process_tree::try_list_audio_procs(*hw_, object)) {
      out.push_back({std::move(p->bundle_id), static_cast<std::uint32_t>(p->pid), p->running_input, p->running_output});
    }
  }
  return out;
}

SamplerDeps live_deps(std::shared_ptr<const clock::Clock> clock) {
  return SamplerDeps{.assertions = platform::processes::live_power_assertions(),
                     .audio = platform::processes::live_audio_processes(),
                     .info = std::make_shared<ca::LinuxProcessInfo>(),
                     .bundles = platform::processes::live_bundles(),
                     .ax = ax::live(),
                     .windows = platform::windows::live(),
                     .clock = std::move(clock)};
}

void add_chain(ca::ProcessInfo& info, std::uint32_t pid, std::vector<std::uint32_t>& list) {
  for (std::size_t added = 0; pid > 1 && added < kMaxChain; ++added) {
    if (listed(list, pid)) return;
    list.push_back(pid);
    const auto parent = parent_of(info, pid);
    if (!parent) return;
    pid = *parent;
  }
}

void MacSampler::add_chains(std::uint32_t pid, std::vector<std::uint32_t>& list) {
  auto& info = *deps_.info;
  add_chain(info, pid, list);
  const auto exe = process_tree::live_exe_path(info, static_cast<std::int32_t>(pid));
  if (!exe || process_tree::app_bundle_dir(*exe) || !info.has_responsible_lookup()) return;
  // A tool outside any bundle counts with the application responsible for it.
  const auto r = info.responsible_pid(static_cast<std::int32_t>(pid));
  if (r > 0 && static_cast<std::uint32_t>(r) != pid) add_chain(info, static_cast<std::uint32_t>(r), list);
}

std::string MacSampler::bundle_id(const std::string& folder) {
  if (const auto it = bundle_cache_.find(folder); it != bundle_cache_.end()) return it->second;
  if (bundle_cache_.size() >= kBundleCacheSize) bundle_cache_.clear();
  std::string trimmed = folder;
  while (trimmed.ends_with('/')) trimmed.pop_back();
  auto id = deps_.bundles->identifier(trimmed).value_or("");
  bundle_cache_.emplace(folder, id);
  return id;
}

std::optional<ProcEntry> MacSampler::table_entry(std::uint32_t pid) {
  auto& info = *deps_.info;
  auto exe = process_tree::live_exe_path(info, static_cast<std::int32_t>(pid));
  if (!exe) return std::nullopt;
  ProcEntry e{.exe = std::move(*exe), .pid = pid, .ppid = parent_of(info, pid).value_or(0)};
  if (const auto folder = bundle_folder(e.exe)) {
    e.bundle_id = bundle_id(*folder);
  } else if (info.has_responsible_lookup()) {
    const auto r = info.responsible_pid(static_cast<std::int32_t>(pid));
    e.responsible = r > 0 ? static_cast<std::uint32_t>(r) : 0;
  }
  return e;
}

std::vector<ProcEntry> MacSampler::process_table(const std::vector<PowerAssertion>& assertions,
                                                 const std::vector<AudioEntry>& audio) {
  std::vector<std::uint32_t> pids;
  for (const auto& a : assertions) add_chains(static_cast<std::uint32_t>(a.pid), pids);
  for (const auto& a : audio) {
    if (a.input) add_chains(a.pid, pids);
  }
  std::vector<ProcEntry> table;
  table.reserve(pids.size());
  for (const auto pid : pids) {
    if (auto e = table_entry(pid)) table.push_back(std::move(*e));
  }
  return table;
}

std::vector<std::string> MacSampler::window_titles(std::uint32_t pid) {
  auto& a = *deps_.ax;
  const auto app = a.application(pid);
  a.set_messaging_timeout(app, ax::kReadTimeout);
  auto windows = ax::element_list(a, app, ax::kWindows);
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < windows.size() && i < kMaxWindows; ++i) {
    if (auto t = ax::string_attr(a, windows[i], ax::kTitle)) titles.push_back(std::move(*t));
  }
  return titles;
}

std::vector<WindowEntry> MacSampler::browser_windows(std::uint32_t pid, TabStripPaths& paths,
                                                     std::uint64_t deadline_ms) {
  auto& a = *deps_.ax;
  AxView view(a, *deps_.clock, deadline_ms);
  const auto app = a.application(pid);
  a.set_messaging_timeout(app, ax::kReadTimeout);
  const auto windows = ax::element_list(a, app, ax::kWindows);
  bool partial = windows.size() > kTabWindows;
  std::vector<WindowEntry> out;
  for (std::size_t i = 0; i < windows.size() && i < kMaxWindows; ++i) {
    if (view.expired()) {
      out.push_back(WindowEntry{.pid = pid, .partial = true});
      partial = true;
      continue;
    }
    a.set_messaging_timeout(windows[i], ax::kReadTimeout);
    WindowEntry entry{.title = ax::string_attr(a, windows[i], ax::kTitle).value_or(""), .pid = pid,
                      .window_number = a.window_number(windows[i]).value_or(0)};
    if (i >= kTabWindows) {
      partial = true;
    } else {
      auto tabs = read_window_tabs(view, windows[i], paths);
      if (tabs.tab_group_path) paths.tab_group = tabs.tab_group_path;
      if (tabs.address_path) paths.address = tabs.address_path;
      entry.address = std::move(tabs.address);
      entry.tabs = std::move(tabs.tabs);
      entry.partial = tabs.partial;
    }
    out.push_back(std::move(entry));
  }
  if (partial) {
    for (auto& e : out) e.partial = true;
  }
  return out;
}

std::optional<std::vector<CgWindow>> MacSampler::cg_windows(const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return std::vector<CgWindow>{};
  const auto all = deps_.windows->all();
  if (!all) return std::nullopt;
  std::vector<CgWindow> out;
  for (const auto& w : *all) {
    const auto layer = as_i32(w.layer);
    const auto owner = as_i32(w.owner_pid);
    const auto number = as_i32(w.number);
    if (!layer || !owner || !number || *owner < 0 || *number < 0 || *layer != 0) continue;
    if (listed(pids, static_cast<std::uint32_t>(*owner))) {
      out.push_back(CgWindow{static_cast<std::uint32_t>(*owner), static_cast<std::uint32_t>(*number)});
    }
  }
  return out;
}

TabStripPaths& MacSampler::paths_for(const std::string& bundle_id) {
  if (path_cache_.size() >= kPathCacheSize && !path_cache_.contains(bundle_id)) path_cache_.clear();
  return path_cache_[bundle_id];
}

void MacSampler::read_windows(MacSnapshot& snap) {
  struct App {
    std::uint32_t root;
    std::string bundle_id;
    bool browser;
  };
  std::vector<App> apps;
  for (const auto& o : observations(snap, static_cast<std::uint32_t>(deps_.info->own_pid()))) {
    apps.push_back(App{o.root, o.bundle_id, o.browser});
  }
  std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) { return a.root < b.root; });
  apps.erase(std::unique(apps.begin(), apps.end(), [](const App& a, const App& b) { return a.root == b.root; }),
             apps.end());
  std::optional<std::uint64_t> deadline;
  std::vector<std::uint32_t> browser_roots;
  for (const auto& app : apps) {
    if (!app.browser) {
      for (auto& title : window_titles(app.root)) snap.windows.push_back(WindowEntry{.title = std::move(title), .pid = app.root});
      continue;
    }
    browser_roots.push_back(app.root);
    if (!deadline) deadline = deps_.clock->mono_ms() + kBrowserBudgetMs;
    for (auto& e : browser_windows(app.root, paths_for(app.bundle_id), *deadline)) snap.windows.push_back(std::move(e));
  }
  if (auto cg = cg_windows(browser_roots)) {
    snap.cg_windows = std::move(*cg);
  } else {
    for (auto& w : snap.windows) w.window_number = 0;
  }
}

Reading MacSampler::read(bool trusted) {
  Reading r;
  auto assertions = read_assertions(*deps_.assertions);
  auto audio = read_audio(*deps_.audio);
  r.complete = assertions.has_value() && audio.has_value();
  r.snapshot.power_assertions = std::move(assertions).value_or(std::vector<PowerAssertion>{});
  r.snapshot.audio = std::move(audio).value_or(std::vector<AudioEntry>{});
  r.snapshot.processes = process_table(r.snapshot.power_assertions, r.snapshot.audio);
  if (trusted) read_windows(r.snapshot);
  return r;
}

Poll MacSampler::poll() {
  const bool trusted = deps_.ax->is_trusted();
  auto reading = read(trusted);
  return Poll{observations(reading.snapshot, static_cast<std::uint32_t>(deps_.info->own_pid())), reading.complete};
}

}  // namespace movrel_desktop_lib::detect::mac::live
