#pragma once
// The accessibility search over one call application's windows.
//
// Applications built on web views expose their full tree only when asked to, through two
// switches on the application element. `MacAxTree` turns both on before it lists the windows and
// puts back what they were when it is destroyed, on every way out (an exception included), so the
// call application is left as it was found.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mute/tree.hpp"
#include "platform/accessibility/element.hpp"

namespace movrel_desktop_lib::mute::mac_ax {

using platform::accessibility::element_list;
using platform::accessibility::string_attr;

// A switch's value when it is a boolean; nothing (unknown) otherwise.
std::optional<bool> read_switch(platform::accessibility::Accessibility& ax, platform::accessibility::Element element,
                                std::string_view name);

class MacAxTree final : public UiTree {
 public:
  MacAxTree(std::shared_ptr<platform::accessibility::Accessibility> ax, std::uint32_t pid);
  ~MacAxTree() override;
  MacAxTree(const MacAxTree&) = delete;
  MacAxTree& operator=(const MacAxTree&) = delete;

  std::vector<Element> windows() override;
  bool is_control(Element element) override;
  std::optional<std::string> label(Element element) override;
  std::vector<Element> children(Element element) override;
  bool trusted() override;

 private:
  struct Saved {
    std::optional<bool> manual;
    std::optional<bool> enhanced;
  };

  std::shared_ptr<platform::accessibility::Accessibility> ax_;
  Element app_;
  std::mutex switches_mu_;
  std::optional<Saved> switches_;  // guarded by switches_mu_; the values before the first change
};

class MacAxMute final : public TreeMute {
 public:
  MacAxMute(std::shared_ptr<platform::accessibility::Accessibility> ax, std::uint32_t pid, NowFn now)
      : TreeMute(std::make_unique<MacAxTree>(std::move(ax), pid), std::move(now)) {}
};

}  // namespace movrel_desktop_lib::mute::mac_ax
