#pragma once
// A scriptable accessibility world: applications with element trees, built in code or loaded from
// a small JSON fixture, with the costs and failures the readers must survive.
//
//   auto sim = SimAccessibility::from_json(R"({"applications": [{"pid": 7, "windows": [
//       {"role": "AXWindow", "title": "Call", "children": [{"id": "mic", "role": "AXButton",
//        "description": "Mute ⌘⇧A"}]}]}]})");
//   sim->set_time_sink([&](std::uint64_t ms) { fake_clock.advance(ms); });
//
// Time: a read (or write) of an element costs its read delay, charged to the time sink (a fake
// clock in tests); a delay above the element's messaging time-out costs the time-out and fails, as
// an application that does not answer in time. An element without its own time-out uses its
// application's, else the system's 6 s.
// Blocking: `pause_reads` makes every read and write wait (really) until `resume_reads`, for tests
// of threads that must not be held up by a wedged application.
//
// Fixture form: {"trusted": bool, "read_delay_ms": n, "window_numbers": bool (false: the lookup is
// missing), "applications": [node with "pid"]}. A node: "id" (a name for `element`), "role",
// "subrole", "title", "description", "help", "value" (AXRole … AXValue), "children", "windows"
// (lists of nodes), "window_number", "delay_ms", "timeout_ms", and "attributes" (any name: text,
// boolean, integer, number, null for a value of another kind, or a list of nodes). Unknown keys
// are refused.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/accessibility/element.hpp"

namespace movrel_desktop_lib::platform::accessibility {

struct SimError {
  std::string text;
  const std::string& message() const { return text; }
};

// One write made through `set_attribute`, successful or not.
struct SimWrite {
  Element element;
  std::string name;
  AttrValue value;
  bool operator==(const SimWrite&) const = default;
};

class SimAccessibility final : public Accessibility {
 public:
  static constexpr std::chrono::milliseconds kSystemTimeout{6000};

  SimAccessibility() = default;

  static std::expected<std::shared_ptr<SimAccessibility>, SimError> from_json(std::string_view text);
  static std::expected<std::shared_ptr<SimAccessibility>, SimError> load(const std::filesystem::path& file);

  // ---- building ----
  Element add_application(std::uint32_t pid);
  // A new element appended to `parent`'s list attribute `list` (its children unless said otherwise).
  Element add_element(Element parent, std::string_view list = kChildren);
  void set(Element element, std::string_view name, AttrValue value);
  void remove(Element element, std::string_view name);
  void set_window_number(Element window, std::uint32_t number);
  void set_window_numbers_available(bool available);
  void set_trusted(bool trusted);
  // The cost of every read of elements without a delay of their own.
  void set_read_delay(std::chrono::milliseconds delay);
  void set_read_delay(Element element, std::chrono::milliseconds delay);
  void set_time_sink(std::function<void(std::uint64_t ms)> sink);
  // The element a fixture node named with "id"; no element when none has that name.
  Element element(std::string_view id) const;

  void pause_reads();
  void resume_reads();

  // ---- inspection ----
  std::uint64_t reads() const;
  std::uint64_t reads(std::string_view name) const;
  // Reads and writes waiting in `pause_reads` now.
  int waiting() const;
  std::vector<SimWrite> writes() const;
  std::optional<std::chrono::milliseconds> messaging_timeout(Element element) const;
  std::size_t size() const;

  // ---- Accessibility ----
  bool is_trusted() override;
  Element application(std::uint32_t pid) override;
  void set_messaging_timeout(Element element, std::chrono::milliseconds timeout) override;
  std::optional<AttrValue> attribute(Element element, std::string_view name) override;
  bool set_attribute(Element element, std::string_view name, const AttrValue& value) override;
  std::optional<std::uint32_t> window_number(Element window) override;

 private:
  struct Node {
    Element app;
    std::vector<std::pair<std::string, AttrValue>> attrs;
    std::optional<std::uint32_t> window_number;
    std::optional<std::chrono::milliseconds> delay;
    std::optional<std::chrono::milliseconds> timeout;
  };

  Node* node_locked(Element element);
  const Node* node_locked(Element element) const;
  AttrValue* attr_locked(Node& node, std::string_view name);
  // Waits out a pause, then prices one message to `element`: (cost in ms, answered in time).
  std::pair<std::uint64_t, bool> message_locked(std::unique_lock<std::mutex>& lock, Element element);
  void charge(std::uint64_t ms);

  mutable std::mutex mu_;
  std::condition_variable resumed_;
  std::vector<Node> nodes_;              // guarded by mu_; element id = index + 1
  std::map<std::uint32_t, Element> apps_;  // guarded by mu_
  std::map<std::string, Element, std::less<>> ids_;  // guarded by mu_
  std::map<std::string, std::uint64_t, std::less<>> reads_by_name_;  // guarded by mu_
  std::uint64_t reads_ = 0;              // guarded by mu_
  std::vector<SimWrite> writes_;         // guarded by mu_
  std::chrono::milliseconds read_delay_{0};  // guarded by mu_
  bool trusted_ = true;                  // guarded by mu_
  bool window_numbers_ = true;           // guarded by mu_
  bool paused_ = false;                  // guarded by mu_
  int waiting_ = 0;                      // guarded by mu_
  std::function<void(std::uint64_t)> sink_;  // guarded by mu_, called outside it

  friend class SimLoader;
};

}  // namespace movrel_desktop_lib::platform::accessibility
