#include "platform/coreaudio/sim_world.hpp"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::platform::coreaudio";

Signal signal_from(const nlohmann::json& j) {
  const std::string kind = j.value("kind", std::string("sine"));
  if (kind == "silence") return Signal::silence();
  if (kind == "sine") return Signal::sine(j.value("hz", 440.0), j.value("amplitude", 0.5));
  if (kind == "values") return Signal::values(j.at("values").get<std::vector<float>>());
  throw std::invalid_argument(fmt::format("unknown signal kind \"{}\"", kind));
}

stream::SampleFormat format_from(const std::string& name) {
  using stream::SampleFormat;
  for (const auto f : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64,
                       SampleFormat::U8, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64,
                       SampleFormat::F32, SampleFormat::F64, SampleFormat::DsdU8, SampleFormat::DsdU16,
                       SampleFormat::DsdU32}) {
    if (stream::format_name(f) == name) return f;
  }
  throw std::invalid_argument(fmt::format("unknown sample format \"{}\"", name));
}

}  // namespace

void SimWorld::load_scenario(const nlohmann::json& scenario) {
  try {
    if (!scenario.is_object()) throw std::invalid_argument("a scenario is a JSON object");
    set_io_period_ms(scenario.value("ioPeriodMs", 0u));
    if (scenario.contains("ownPid")) set_own_pid(scenario.at("ownPid").get<std::int32_t>());
    set_tap_denied(scenario.value("tapDenied", false));
    for (const auto& d : scenario.value("devices", nlohmann::json::array())) {
      SimDeviceSetup setup;
      setup.uid = d.at("uid").get<std::string>();
      if (d.contains("name")) {
        setup.name = d.at("name").is_null() ? std::nullopt : std::optional(d.at("name").get<std::string>());
      }
      setup.input_channels = d.value("inputChannels", 0u);
      setup.output_channels = d.value("outputChannels", 0u);
      setup.nominal_rate = d.value("nominalRate", 48'000.0);
      setup.input_format = format_from(d.value("format", std::string("f32")));
      setup.buffer_frames = d.value("bufferFrames", 512u);
      if (d.contains("signal")) setup.signal = signal_from(d.at("signal"));
      add_device(std::move(setup));
    }
    for (const auto& p : scenario.value("processes", nlohmann::json::array())) {
      SimProcessSetup setup;
      setup.pid = p.at("pid").get<std::int32_t>();
      setup.parent_pid = p.value("parentPid", 1);
      setup.exe_path = p.value("exePath", std::string());
      setup.bundle_id = p.value("bundleId", std::string());
      if (p.contains("responsiblePid")) setup.responsible_pid = p.at("responsiblePid").get<std::int32_t>();
      setup.audio_object = p.value("audioObject", true);
      setup.running_output = p.value("playing", false);
      setup.running_input = p.value("recording", false);
      if (p.contains("signal")) setup.signal = signal_from(p.at("signal"));
      add_process(std::move(setup));
    }
    if (scenario.contains("defaultInput")) set_default_input(scenario.at("defaultInput").get<std::string>());
    if (scenario.contains("defaultOutput")) set_default_output(scenario.at("defaultOutput").get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

std::optional<Scenario> scenario_from_env() {
  const char* path = std::getenv("MOVREL_SIM_WORLD");
  if (path == nullptr || *path == '\0') return std::nullopt;
  try {
    const auto text = base::fs::read_all(path);
    if (!text) throw std::invalid_argument("cannot be read");
    return Scenario{path, nlohmann::json::parse(*text)};
  } catch (const std::exception& e) {
    base::log::warn(kTarget, "simulated world {} not loaded: {}", path, e.what());
    return std::nullopt;
  }
}

std::shared_ptr<SimWorld> world_from(const std::optional<Scenario>& scenario, std::shared_ptr<const clock::Clock> clock) {
  auto world = SimWorld::create(std::move(clock));
  if (scenario) {
    try {
      world->load_scenario(scenario->body);
      return world;
    } catch (const std::exception& e) {
      base::log::warn(kTarget, "simulated world {} not loaded: {}", scenario->path, e.what());
      world = SimWorld::create(world->clock());
    }
  }
  world->load_scenario({{"ioPeriodMs", 10},
                        {"devices",
                         {{{"uid", "BuiltInMicrophoneDevice"}, {"name", "Built-in Microphone"}, {"inputChannels", 1}},
                          {{"uid", "BuiltInSpeakerDevice"}, {"name", "Built-in Speakers"}, {"outputChannels", 2}}}},
                        {"defaultInput", "BuiltInMicrophoneDevice"},
                        {"defaultOutput", "BuiltInSpeakerDevice"}});
  return world;
}

}  // namespace movrel_desktop_lib::platform::coreaudio
