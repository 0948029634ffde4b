#include "platform/accessibility/element.hpp"

namespace movrel_desktop_lib::platform::accessibility {

std::optional<std::string> string_attr(Accessibility& ax, Element element, std::string_view name) {
  auto value = ax.attribute(element, name);
  if (!value) return std::nullopt;
  auto* text = std::get_if<std::string>(&*value);
  if (text == nullptr || text->empty()) return std::nullopt;
  return std::move(*text);
}

std::vector<Element> element_list(Accessibility& ax, Element element, std::string_view name) {
  auto value = ax.attribute(element, name);
  if (!value) return {};
  auto* list = std::get_if<std::vector<Element>>(&*value);
  if (list == nullptr) return {};
  return std::move(*list);
}

std::optional<bool> bool_attr(Accessibility& ax, Element element, std::string_view name) {
  auto value = ax.attribute(element, name);
  if (!value) return std::nullopt;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  return std::nullopt;
}

namespace {

// Linux offers no way to read another application's interface: nothing is trusted or found, so
// every reader answers "unknown" without failing.
class LinuxAccessibility final : public Accessibility {
 public:
  bool is_trusted() override { return false; }
  Element application(std::uint32_t) override { return {}; }
  void set_messaging_timeout(Element, std::chrono::milliseconds) override {}
  std::optional<AttrValue> attribute(Element, std::string_view) override { return std::nullopt; }
  bool set_attribute(Element, std::string_view, const AttrValue&) override { return false; }
  std::optional<std::uint32_t> window_number(Element) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Accessibility> live() { return std::make_shared<LinuxAccessibility>(); }

}  // namespace movrel_desktop_lib::platform::accessibility
