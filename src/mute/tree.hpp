#pragma once
// The general mute reader: searches the call application's windows breadth-first for the control
// that mutes or unmutes the microphone, remembers it, and reads the state from its label.
//
// Cost: after the first search a poll is one or two label reads of the remembered control. A new
// search runs only when that control stops answering, at most once every 3,000 ms, over at most
// 40,000 elements and below depth 80. Used on the mute reader thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mute/provider.hpp"
#include "platform/accessibility/element.hpp"

namespace movrel_desktop_lib::mute {

// The tree the search walks.
class UiTree {
 public:
  using Element = platform::accessibility::Element;
  virtual ~UiTree() = default;

  virtual std::vector<Element> windows() = 0;
  // Whether the element is a control that can carry the mute label.
  virtual bool is_control(Element element) = 0;
  virtual std::optional<std::string> label(Element element) = 0;
  virtual std::vector<Element> children(Element element) = 0;
  // Whether this process may read the application at all.
  virtual bool trusted() = 0;
};

class TreeMute : public MuteProvider {
 public:
  using Element = platform::accessibility::Element;

  TreeMute(std::unique_ptr<UiTree> tree, NowFn now) : tree_(std::move(tree)), now_(std::move(now)) {}

  MuteState poll() override;
  std::optional<Dated> poll_dated(std::uint64_t at) override { return Dated{poll(), at}; }
  // Lets the next search run at once.
  std::optional<MuteState> probe() override;

  // The control's state from its label; nothing when it has no mute label.
  std::optional<MuteState> read_once(Element control);

  std::optional<Element> control() const { return control_; }
  std::uint32_t failures() const { return failures_; }

 private:
  std::optional<MuteState> read_twice(Element control);
  std::optional<Element> search();

  std::optional<std::uint64_t> last_search_;
  std::unique_ptr<UiTree> tree_;
  NowFn now_;
  std::optional<Element> control_;
  std::uint32_t failures_ = 0;
};

}  // namespace movrel_desktop_lib::mute
