#include "detect/mac/scenario.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/accessibility/sim_tree.hpp"

namespace movrel_desktop_lib::detect::mac::live {
namespace {

namespace pp = platform::processes;
using Json = nlohmann::json;

std::vector<TimedAssertions::Entry> assertions_from(const Json& list, std::uint64_t start_ms) {
  std::vector<TimedAssertions::Entry> out;
  for (const auto& a : list) {
    TimedAssertions::Entry e;
    e.assertion = pp::PowerAssertion{a.at("pid").get<std::int64_t>(), a.value("processName", std::string()),
                                     a.value("assertName", std::string()), a.value("assertType", std::string())};
    e.from_ms = start_ms + a.value("fromMs", std::uint64_t{0});
    if (a.contains("untilMs")) e.until_ms = start_ms + a.at("untilMs").get<std::uint64_t>();
    out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<pp::SimBundles> bundles_from(const Json& processes) {
  auto bundles = std::make_shared<pp::SimBundles>();
  for (const auto& p : processes) {
    const auto path = p.value("exePath", std::string());
    const auto id = p.value("bundleId", std::string());
    const auto inside = path.find(".app/Contents/MacOS/");
    if (!id.empty() && inside != std::string::npos) bundles->set(path.substr(0, inside + 4), id);
  }
  return bundles;
}

std::shared_ptr<platform::windows::SimWindowList> windows_from(const Json& list) {
  auto windows = std::make_shared<platform::windows::SimWindowList>();
  auto field = [](const Json& w, const char* name) -> std::optional<std::int64_t> {
    if (!w.contains(name)) return std::nullopt;
    return w.at(name).get<std::int64_t>();
  };
  for (const auto& w : list) windows->add({field(w, "layer"), field(w, "ownerPid"), field(w, "number")});
  return windows;
}

std::shared_ptr<platform::accessibility::Accessibility> accessibility_from(const Json& scenario) {
  if (!scenario.contains("accessibility")) return std::make_shared<platform::accessibility::SimAccessibility>();
  auto loaded = platform::accessibility::SimAccessibility::from_json(scenario.at("accessibility").dump());
  if (!loaded) throw std::invalid_argument(loaded.error().message());
  return *loaded;
}

}  // namespace

std::optional<std::vector<pp::PowerAssertion>> TimedAssertions::by_process() {
  const auto now = clock_->mono_ms();
  std::vector<pp::PowerAssertion> out;
  for (const auto& e : entries_) {
    if (now >= e.from_ms && (!e.until_ms || now < *e.until_ms)) out.push_back(e.assertion);
  }
  return out;
}

SamplerDeps scenario_deps(const Json& scenario, std::shared_ptr<platform::coreaudio::SimWorld> audio,
                          std::shared_ptr<const clock::Clock> clock) {
  try {
    const Json none = Json::array();
    auto list = [&](const char* key) -> const Json& { return scenario.contains(key) ? scenario.at(key) : none; };
    return SamplerDeps{
        .assertions = std::make_shared<TimedAssertions>(assertions_from(list("assertions"), clock->mono_ms()), clock),
        .audio = std::make_shared<CoreAudioProcesses>(audio),
        .info = audio,
        .bundles = bundles_from(list("processes")),
        .ax = accessibility_from(scenario),
        .windows = windows_from(list("windowList")),
        .clock = std::move(clock)};
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

}  // namespace movrel_desktop_lib::detect::mac::live
