#include "mute/mac_ax.hpp"

#include "base/error.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::mute::mac_ax {

namespace ax = platform::accessibility;

namespace {
constexpr std::string_view kAxTarget = "movrel_desktop_lib::mute";
constexpr std::string_view kControlRoles[] = {"AXButton", "AXToggle", "AXCheckBox", "AXMenuItem"};
}  // namespace

std::optional<bool> read_switch(ax::Accessibility& a, ax::Element element, std::string_view name) {
  return ax::bool_attr(a, element, name);
}

MacAxTree::MacAxTree(std::shared_ptr<ax::Accessibility> a, std::uint32_t pid) : ax_(std::move(a)) {
  app_ = ax_->application(pid);
  ax_->set_messaging_timeout(app_, ax::kReadTimeout);
}

MacAxTree::~MacAxTree() {
  try {
    std::lock_guard lock(switches_mu_);
    if (!switches_) return;
    // An unreadable switch was most likely never on: it goes back off.
    ax_->set_attribute(app_, ax::kManualAccessibility, switches_->manual == true);
    ax_->set_attribute(app_, ax::kEnhancedUserInterface, switches_->enhanced == true);
  } catch (...) {
    base::log::error(kAxTarget, "the mute reader could not restore the accessibility switches: {}",
                     base::current_exception_text());
  }
}

std::vector<UiTree::Element> MacAxTree::windows() {
  {
    std::lock_guard lock(switches_mu_);
    if (!switches_) {
      switches_ = Saved{read_switch(*ax_, app_, ax::kManualAccessibility),
                        read_switch(*ax_, app_, ax::kEnhancedUserInterface)};
    }
  }
  ax_->set_attribute(app_, ax::kManualAccessibility, true);
  ax_->set_attribute(app_, ax::kEnhancedUserInterface, true);
  return element_list(*ax_, app_, ax::kWindows);
}

bool MacAxTree::is_control(Element element) {
  if (string_attr(*ax_, element, ax::kSubrole) == "AXToggle") return true;
  auto role = string_attr(*ax_, element, ax::kRole);
  if (!role) return false;
  for (auto r : kControlRoles) {
    if (*role == r) return true;
  }
  return false;
}

std::optional<std::string> MacAxTree::label(Element element) {
  if (auto s = string_attr(*ax_, element, ax::kDescription)) return s;
  if (auto s = string_attr(*ax_, element, ax::kTitle)) return s;
  return string_attr(*ax_, element, ax::kHelp);
}

std::vector<UiTree::Element> MacAxTree::children(Element element) {
  return element_list(*ax_, element, ax::kChildren);
}

bool MacAxTree::trusted() { return ax_->is_trusted(); }

}  // namespace movrel_desktop_lib::mute::mac_ax
