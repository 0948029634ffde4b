#pragma once
// Reading and writing other applications' user-interface elements through accessibility.
//
// An `Element` is a handle that only means something to the `Accessibility` that gave it. Every
// read can fail (the application is gone, does not answer within the element's messaging
// time-out, or has no such attribute); a failed read is "no value", never an error, because the
// readers treat every unreadable attribute alike.
//
//   auto app = ax.application(pid);
//   ax.set_messaging_timeout(app, kReadTimeout);
//   for (Element w : element_list(ax, app, kWindows)) use(string_attr(ax, w, kTitle));
//
// Implementations are safe to call from any thread. `live()` is the program's own: Linux has no
// such facility, so it is never trusted and finds no elements; `SimAccessibility` (sim_tree.hpp)
// is the scriptable one for tests and demo runs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace movrel_desktop_lib::platform::accessibility {

class Element {
 public:
  constexpr Element() = default;
  constexpr explicit Element(std::uint64_t id) : id_(id) {}

  constexpr std::uint64_t id() const { return id_; }
  constexpr explicit operator bool() const { return id_ != 0; }
  constexpr bool operator==(const Element&) const = default;

 private:
  std::uint64_t id_ = 0;  // 0: no element
};

// A value of a kind the readers do not look into (a point, a range, an action list, …).
struct OtherValue {
  bool operator==(const OtherValue&) const = default;
};

// An attribute's value: text, boolean, integer, floating-point number, list of elements, or other.
using AttrValue = std::variant<std::string, bool, std::int64_t, double, std::vector<Element>, OtherValue>;

// Attribute names the recorder reads or writes.
inline constexpr std::string_view kWindows = "AXWindows";
inline constexpr std::string_view kChildren = "AXChildren";
inline constexpr std::string_view kRole = "AXRole";
inline constexpr std::string_view kSubrole = "AXSubrole";
inline constexpr std::string_view kTitle = "AXTitle";
inline constexpr std::string_view kDescription = "AXDescription";
inline constexpr std::string_view kHelp = "AXHelp";
inline constexpr std::string_view kValue = "AXValue";
inline constexpr std::string_view kManualAccessibility = "AXManualAccessibility";
inline constexpr std::string_view kEnhancedUserInterface = "AXEnhancedUserInterface";

// The messaging time-out the recorder gives every element it reads.
inline constexpr std::chrono::milliseconds kReadTimeout{500};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this process may read other applications (checked without prompting the user).
  virtual bool is_trusted() = 0;

  // The element of the application running as `pid`; no element when there is none.
  virtual Element application(std::uint32_t pid) = 0;

  // How long one message to `element` may wait for the application before it fails.
  virtual void set_messaging_timeout(Element element, std::chrono::milliseconds timeout) = 0;

  // The attribute's value, or nothing when it cannot be read.
  virtual std::optional<AttrValue> attribute(Element element, std::string_view name) = 0;

  // Writes the attribute; false when the application refused or did not answer.
  virtual bool set_attribute(Element element, std::string_view name, const AttrValue& value) = 0;

  // The window server's number of a window element; nothing when the lookup is missing or fails.
  virtual std::optional<std::uint32_t> window_number(Element window) = 0;
};

// The attribute's text when it can be read, is text and is not empty.
std::optional<std::string> string_attr(Accessibility& ax, Element element, std::string_view name);

// The attribute's elements when it can be read and is a list; otherwise an empty list.
std::vector<Element> element_list(Accessibility& ax, Element element, std::string_view name);

// The attribute's value when it is a boolean; otherwise nothing.
std::optional<bool> bool_attr(Accessibility& ax, Element element, std::string_view name);

// The program's accessibility on this machine: not trusted, no elements.
std::shared_ptr<Accessibility> live();

}  // namespace movrel_desktop_lib::platform::accessibility
