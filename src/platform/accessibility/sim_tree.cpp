#include "platform/accessibility/sim_tree.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::platform::accessibility {

// ---- fixture loading ----

class SimLoader {
 public:
  explicit SimLoader(SimAccessibility& sim) : sim_(sim) {}

  void world(const base::json::Value& v) {
    base::json::Object o(v, "accessibility world");
    only_keys(v, {"trusted", "read_delay_ms", "window_numbers", "applications"});
    sim_.set_trusted(o.or_default<bool>("trusted", true));
    sim_.set_read_delay(std::chrono::milliseconds(o.or_default<std::uint32_t>("read_delay_ms", 0)));
    sim_.set_window_numbers_available(o.or_default<bool>("window_numbers", true));
    const auto* apps = o.find("applications");
    if (apps == nullptr) return;
    if (!apps->is_array()) base::json::wrong_type(*apps, "a sequence");
    for (const auto& app : *apps) {
      base::json::Object a(app, "application");
      node(app, sim_.add_application(a.req<std::uint32_t>("pid")), true);
    }
  }

 private:
  void node(const base::json::Value& v, Element e, bool is_app) {
    base::json::Object o(v, "element");
    only_keys(v, {"pid", "id", "role", "subrole", "title", "description", "help", "value", "children",
                  "windows", "window_number", "delay_ms", "timeout_ms", "attributes"});
    if (!is_app && o.has("pid")) throw base::json::ReadError("unknown field `pid` on an element");
    if (auto id = o.opt<std::string>("id")) {
      std::lock_guard lock(sim_.mu_);
      if (!sim_.ids_.emplace(*id, e).second) throw base::json::ReadError("duplicate element id `" + *id + "`");
    }
    static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
        {"role", kRole}, {"subrole", kSubrole}, {"title", kTitle},
        {"description", kDescription}, {"help", kHelp}, {"value", kValue}};
    for (auto [key, name] : kShort) {
      if (const auto* value = o.find(key)) attribute(e, name, *value);
    }
    if (const auto* list = o.find("children")) elements(e, kChildren, *list);
    if (const auto* list = o.find("windows")) elements(e, kWindows, *list);
    if (auto n = o.opt<std::uint32_t>("window_number")) sim_.set_window_number(e, *n);
    if (auto d = o.opt<std::uint32_t>("delay_ms")) sim_.set_read_delay(e, std::chrono::milliseconds(*d));
    if (auto t = o.opt<std::uint32_t>("timeout_ms")) sim_.set_messaging_timeout(e, std::chrono::milliseconds(*t));
    if (const auto* attrs = o.find("attributes")) {
      if (!attrs->is_object()) base::json::wrong_type(*attrs, "a map");
      for (const auto& [name, value] : attrs->items()) attribute(e, name, value);
    }
  }

  void attribute(Element e, std::string_view name, const base::json::Value& v) {
    if (v.is_array()) return elements(e, name, v);
    if (v.is_string()) return sim_.set(e, name, v.get<std::string>());
    if (v.is_boolean()) return sim_.set(e, name, v.get<bool>());
    if (v.is_number_integer()) return sim_.set(e, name, base::json::get<std::int64_t>(v));
    if (v.is_number_float()) return sim_.set(e, name, v.get<double>());
    if (v.is_null()) return sim_.set(e, name, OtherValue{});
    base::json::wrong_type(v, "an attribute value");
  }

  void elements(Element parent, std::string_view name, const base::json::Value& list) {
    if (!list.is_array()) base::json::wrong_type(list, "a sequence");
    sim_.set(parent, name, std::vector<Element>{});
    for (const auto& child : list) node(child, sim_.add_element(parent, name), false);
  }

  static void only_keys(const base::json::Value& v, std::initializer_list<std::string_view> known) {
    for (const auto& [key, _] : v.items()) {
      bool found = false;
      for (auto k : known) found = found || k == key;
      if (!found) throw base::json::ReadError("unknown field `" + key + "`");
    }
  }

  SimAccessibility& sim_;
};

std::expected<std::shared_ptr<SimAccessibility>, SimError> SimAccessibility::from_json(std::string_view text) {
  auto sim = std::make_shared<SimAccessibility>();
  auto done = base::json::read(text, [&](const base::json::Value& v) {
    SimLoader(*sim).world(v);
    return true;
  });
  if (!done) return std::unexpected(SimError{"accessibility fixture: " + done.error().text});
  return sim;
}

std::expected<std::shared_ptr<SimAccessibility>, SimError> SimAccessibility::load(const std::filesystem::path& file) {
  const auto text = base::fs::read_all(file);
  if (!text) return std::unexpected(SimError{fmt::format("accessibility fixture: cannot open {}", file.string())});
  return from_json(*text);
}

// ---- building ----

Element SimAccessibility::add_application(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  nodes_.emplace_back();
  Element e(nodes_.size());
  nodes_.back().app = e;
  apps_[pid] = e;
  return e;
}

Element SimAccessibility::add_element(Element parent, std::string_view list) {
  std::lock_guard lock(mu_);
  Node* p = node_locked(parent);
  if (p == nullptr) return {};
  Element app = p->app;
  Element e(nodes_.size() + 1);
  AttrValue* slot = attr_locked(*p, list);
  if (slot == nullptr || !std::holds_alternative<std::vector<Element>>(*slot)) {
    p->attrs.emplace_back(std::string(list), std::vector<Element>{});
    slot = &p->attrs.back().second;
  }
  std::get<std::vector<Element>>(*slot).push_back(e);
  nodes_.emplace_back().app = app;  // after the last use of `p`: the vector may move
  return e;
}

void SimAccessibility::set(Element element, std::string_view name, AttrValue value) {
  std::lock_guard lock(mu_);
  Node* n = node_locked(element);
  if (n == nullptr) return;
  if (AttrValue* slot = attr_locked(*n, name)) {
    *slot = std::move(value);
  } else {
    n->attrs.emplace_back(std::string(name), std::move(value));
  }
}

void SimAccessibility::remove(Element element, std::string_view name) {
  std::lock_guard lock(mu_);
  if (Node* n = node_locked(element)) std::erase_if(n->attrs, [&](const auto& a) { return a.first == name; });
}

void SimAccessibility::set_window_number(Element window, std::uint32_t number) {
  std::lock_guard lock(mu_);
  if (Node* n = node_locked(window)) n->window_number = number;
}

void SimAccessibility::set_window_numbers_available(bool available) {
  std::lock_guard lock(mu_);
  window_numbers_ = available;
}

void SimAccessibility::set_trusted(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

void SimAccessibility::set_read_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  read_delay_ = delay;
}

void SimAccessibility::set_read_delay(Element element, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  if (Node* n = node_locked(element)) n->delay = delay;
}

void SimAccessibility::set_time_sink(std::function<void(std::uint64_t ms)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

Element SimAccessibility::element(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = ids_.find(id);
  return it == ids_.end() ? Element{} : it->second;
}

void SimAccessibility::pause_reads() {
  std::lock_guard lock(mu_);
  paused_ = true;
}

void SimAccessibility::resume_reads() {
  {
    std::lock_guard lock(mu_);
    paused_ = false;
  }
  resumed_.notify_all();
}

// ---- inspection ----

std::uint64_t SimAccessibility::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::uint64_t SimAccessibility::reads(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = reads_by_name_.find(name);
  return it == reads_by_name_.end() ? 0 : it->second;
}

int SimAccessibility::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

std::vector<SimWrite> SimAccessibility::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

std::optional<std::chrono::milliseconds> SimAccessibility::messaging_timeout(Element element) const {
  std::lock_guard lock(mu_);
  const Node* n = node_locked(element);
  return n == nullptr ? std::nullopt : n->timeout;
}

std::size_t SimAccessibility::size() const {
  std::lock_guard lock(mu_);
  return nodes_.size();
}

// ---- Accessibility ----

bool SimAccessibility::is_trusted() {
  std::lock_guard lock(mu_);
  return trusted_;
}

Element SimAccessibility::application(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  return it == apps_.end() ? Element{} : it->second;
}

void SimAccessibility::set_messaging_timeout(Element element, std::chrono::milliseconds timeout) {
  std::lock_guard lock(mu_);
  if (Node* n = node_locked(element)) n->timeout = timeout;
}

std::optional<AttrValue> SimAccessibility::attribute(Element element, std::string_view name) {
  std::unique_lock lock(mu_);
  ++reads_;
  auto counted = reads_by_name_.find(name);
  if (counted == reads_by_name_.end()) counted = reads_by_name_.emplace(std::string(name), 0).first;
  ++counted->second;
  auto [cost, answered] = message_locked(lock, element);
  std::optional<AttrValue> value;
  if (answered) {
    if (Node* n = node_locked(element)) {
      if (AttrValue* slot = attr_locked(*n, name)) value = *slot;
    }
  }
  lock.unlock();
  charge(cost);
  return value;
}

bool SimAccessibility::set_attribute(Element element, std::string_view name, const AttrValue& value) {
  std::unique_lock lock(mu_);
  writes_.push_back({element, std::string(name), value});
  auto [cost, answered] = message_locked(lock, element);
  Node* n = answered ? node_locked(element) : nullptr;
  if (n != nullptr) {
    if (AttrValue* slot = attr_locked(*n, name)) {
      *slot = value;
    } else {
      n->attrs.emplace_back(std::string(name), value);
    }
  }
  lock.unlock();
  charge(cost);
  return n != nullptr;
}

std::optional<std::uint32_t> SimAccessibility::window_number(Element window) {
  std::lock_guard lock(mu_);
  const Node* n = node_locked(window);
  if (!window_numbers_ || n == nullptr) return std::nullopt;
  return n->window_number;
}

// ---- private ----

SimAccessibility::Node* SimAccessibility::node_locked(Element element) {
  if (!element || element.id() > nodes_.size()) return nullptr;
  return &nodes_[element.id() - 1];
}

const SimAccessibility::Node* SimAccessibility::node_locked(Element element) const {
  if (!element || element.id() > nodes_.size()) return nullptr;
  return &nodes_[element.id() - 1];
}

AttrValue* SimAccessibility::attr_locked(Node& node, std::string_view name) {
  for (auto& [key, value] : node.attrs) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::pair<std::uint64_t, bool> SimAccessibility::message_locked(std::unique_lock<std::mutex>& lock, Element element) {
  if (paused_) {
    ++waiting_;
    resumed_.wait(lock, [&] { return !paused_; });
    --waiting_;
  }
  const Node* n = node_locked(element);
  if (n == nullptr) return {0, false};
  const Node* app = node_locked(n->app);
  auto delay = n->delay.value_or(read_delay_);
  auto bound = n->timeout ? *n->timeout : (app != nullptr && app->timeout ? *app->timeout : kSystemTimeout);
  if (delay > bound) return {static_cast<std::uint64_t>(bound.count()), false};
  return {static_cast<std::uint64_t>(delay.count()), true};
}

void SimAccessibility::charge(std::uint64_t ms) {
  if (ms == 0) return;
  std::function<void(std::uint64_t)> sink;
  {
    std::lock_guard lock(mu_);
    sink = sink_;
  }
  if (sink) sink(ms);
}

}  // namespace movrel_desktop_lib::platform::accessibility
