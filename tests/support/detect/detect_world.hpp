#pragma once
// A simulated computer for call detection: the audio world (processes, their parents, paths and
// audio use) together with the power assertions, application bundles, window list and
// accessibility trees the sampler reads, all on one fake clock. Apps and browser windows are built
// the way the live system shows them: a browser window holds a toolbar with the address field and
// a tab group of radio buttons.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/clock/fake_clock.hpp"
#include "detect/mac/live.hpp"
#include "platform/accessibility/sim_tree.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "platform/processes/processes.hpp"
#include "platform/windows/window_list.hpp"

namespace movrel_desktop_lib::testing {

struct DetectWorld {
  DetectWorld() {
    audio->set_own_pid(kOwnPid);
    audio->add_process({.pid = kOwnPid, .parent_pid = 1, .exe_path = "/Applications/Movrel.app/Contents/MacOS/movrel",
                        .audio_object = false});
    bundles->set("/Applications/Movrel.app", "com.movrel.desktop");
    ax->set_time_sink([clock = clock](std::uint64_t ms) { clock->advance(ms); });
  }

  static constexpr std::int32_t kOwnPid = 50;

  detect::mac::live::SamplerDeps deps() {
    return {.assertions = assertions,
            .audio = std::make_shared<detect::mac::live::CoreAudioProcesses>(audio),
            .info = audio,
            .bundles = bundles,
            .ax = ax,
            .windows = windows,
            .clock = clock};
  }

  // An application's main process in its bundle, with its accessibility element.
  platform::accessibility::Element add_app(std::int32_t pid, const std::string& bundle, const std::string& bundle_id,
                                           const std::string& exe_name) {
    audio->add_process({.pid = pid, .parent_pid = 1, .exe_path = bundle + "/Contents/MacOS/" + exe_name,
                        .bundle_id = bundle_id});
    bundles->set(bundle, bundle_id);
    return ax->add_application(static_cast<std::uint32_t>(pid));
  }

  // A helper process inside the application's bundle (a nested bundle, as browsers have).
  void add_helper(std::int32_t pid, std::int32_t parent, const std::string& bundle, bool input = false) {
    audio->add_process({.pid = pid, .parent_pid = parent,
                        .exe_path = bundle + "/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
                        .running_input = input});
  }

  platform::accessibility::Element add_window(platform::accessibility::Element app, const std::string& title,
                                              std::optional<std::uint32_t> number = std::nullopt) {
    namespace ax_ns = platform::accessibility;
    const auto w = ax->add_element(app, ax_ns::kWindows);
    ax->set(w, ax_ns::kRole, std::string("AXWindow"));
    ax->set(w, ax_ns::kTitle, title);
    if (number) ax->set_window_number(w, *number);
    return w;
  }

  // A browser window with its toolbar (address field) and tab strip; `number` also listed by the
  // window server.
  platform::accessibility::Element add_browser_window(platform::accessibility::Element app, std::int32_t pid,
                                                      const std::string& title, const std::vector<std::string>& tabs,
                                                      std::size_t selected, const std::string& address,
                                                      std::uint32_t number) {
    namespace ax_ns = platform::accessibility;
    const auto w = add_window(app, title, number);
    const auto toolbar = ax->add_element(w);
    ax->set(toolbar, ax_ns::kRole, std::string("AXToolbar"));
    const auto field = ax->add_element(toolbar);
    ax->set(field, ax_ns::kRole, std::string("AXTextField"));
    ax->set(field, ax_ns::kDescription, std::string("Address and search bar"));
    ax->set(field, ax_ns::kValue, address);
    const auto group = ax->add_element(w);
    ax->set(group, ax_ns::kRole, std::string("AXTabGroup"));
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      const auto tab = ax->add_element(group);
      ax->set(tab, ax_ns::kRole, std::string("AXRadioButton"));
      ax->set(tab, ax_ns::kTitle, tabs[i]);
      ax->set(tab, ax_ns::kValue, i == selected);
    }
    const auto web = ax->add_element(w);
    ax->set(web, ax_ns::kRole, std::string("AXWebArea"));
    windows->add({.layer = 0, .owner_pid = pid, .number = number});
    return w;
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<platform::coreaudio::SimWorld> audio = platform::coreaudio::SimWorld::create(clock);
  std::shared_ptr<platform::processes::SimPowerAssertions> assertions =
      std::make_shared<platform::processes::SimPowerAssertions>();
  std::shared_ptr<platform::processes::SimBundles> bundles = std::make_shared<platform::processes::SimBundles>();
  std::shared_ptr<platform::accessibility::SimAccessibility> ax =
      std::make_shared<platform::accessibility::SimAccessibility>();
  std::shared_ptr<platform::windows::SimWindowList> windows = std::make_shared<platform::windows::SimWindowList>();
};

}  // namespace movrel_desktop_lib::testing
