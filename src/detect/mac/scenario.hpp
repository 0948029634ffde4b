#pragma once
// The simulated computer that detection reads in a demo or end-to-end run: the processes of the
// audio world together with what a scenario file adds for detection. A meeting "happens" in such a
// run because its call signal (a power assertion) appears and goes at given times.
//
// Scenario keys besides the audio world's:
//   "assertions":    [{"pid", "processName", "assertName", "assertType", "fromMs", "untilMs"}], the
//                    times counted from when the world is made; absent: from the start, for ever
//   "windowList":    [{"layer", "ownerPid", "number"}]
//   "accessibility": an accessibility fixture (platform/accessibility/sim_tree.hpp)
// Each process whose path lies inside an application bundle ("….app/Contents/MacOS/…") and has a
// "bundleId" gives that bundle its identifier.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "detect/mac/live.hpp"
#include "platform/coreaudio/sim_world.hpp"

namespace movrel_desktop_lib::detect::mac::live {

// Power assertions that each hold between two times of the clock.
class TimedAssertions final : public platform::processes::PowerAssertions {
 public:
  struct Entry {
    platform::processes::PowerAssertion assertion;
    std::uint64_t from_ms = 0;  // clock times
    std::optional<std::uint64_t> until_ms;
  };
  TimedAssertions(std::vector<Entry> entries, std::shared_ptr<const clock::Clock> clock)
      : entries_(std::move(entries)), clock_(std::move(clock)) {}
  std::optional<std::vector<platform::processes::PowerAssertion>> by_process() override;

 private:
  const std::vector<Entry> entries_;
  const std::shared_ptr<const clock::Clock> clock_;
};

// The sampler's facilities over `audio` and the scenario's additions. Throws std::invalid_argument
// on a malformed scenario.
SamplerDeps scenario_deps(const nlohmann::json& scenario, std::shared_ptr<platform::coreaudio::SimWorld> audio,
                          std::shared_ptr<const clock::Clock> clock);

}  // namespace movrel_desktop_lib::detect::mac::live
