#include "platform/coreaudio/sim_world.hpp"

#include <cstring>
#include <latch>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::platform::coreaudio {
namespace {

using ::testing::ElementsAre;

using testing::eventually;

struct Seen {
  std::mutex mu;
  std::vector<std::uint32_t> selectors;
  std::vector<std::vector<float>> blocks;
  std::vector<std::string> threads;
  std::vector<TimeStamp> times;
  std::vector<std::uint32_t> channels;
};

Status on_change(ObjectId, std::uint32_t n, const PropertyAddress* a, void* client) {
  auto* seen = static_cast<Seen*>(client);
  std::lock_guard lock(seen->mu);
  for (std::uint32_t i = 0; i < n; ++i) seen->selectors.push_back(a[i].selector);
  return 0;
}

Status io(ObjectId, const TimeStamp&, const AudioBufferList& in, const TimeStamp& at, void* client) {
  auto* seen = static_cast<Seen*>(client);
  const AudioBuffer& b = in.buffers[0];
  const auto* f = static_cast<const float*>(b.data);
  std::lock_guard lock(seen->mu);
  seen->blocks.emplace_back(f, f + b.byte_size / 4);
  seen->threads.push_back(base::current_thread_name());
  seen->times.push_back(at);
  seen->channels.push_back(b.channels);
  return 0;
}

struct World {
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<SimWorld> sim = SimWorld::create(clock);
};

// Builds what a call tap builds: tap, aggregate on the default output, IO proc, start.
struct Tap {
  ObjectId tap = 0, aggregate = 0;
  IoProcId proc = 0;
  Tap(SimWorld& w, TapDescription d, Seen& seen) {
    tap = *w.create_process_tap(d);
    nlohmann::json desc = {{"private", true}, {"tapautostart", true}, {"name", "Movrel call audio"},
                           {"uid", "agg-1"},  {"master", "spk"},      {"subdevices", {{{"uid", "spk"}}}},
                           {"taps", {{{"uid", *w.tap_uid(tap)}, {"drift", true}}}}};
    aggregate = *w.create_aggregate_device(desc);
    proc = *w.create_io_proc_id(aggregate, io, &seen);
    EXPECT_EQ(w.device_start(aggregate, proc), status::kOk);
  }
};

TEST(SimWorld, TapsHearWhatTheirProcessesPlay) {
  World w;
  w.sim->add_device({.uid = "spk", .name = "Speakers", .output_channels = 2, .nominal_rate = 44'100});
  w.sim->set_default_output("spk");
  const ObjectId call = w.sim->add_process({.pid = 500, .signal = Signal::values({0.25f})});
  const ObjectId other = w.sim->add_process({.pid = 600, .running_output = true, .signal = Signal::values({0.5f})});
  w.sim->script_aggregates({.frames_per_block = 441});
  Seen seen;
  Tap tap(*w.sim, {.kind = TapDescription::Kind::MonoMixdownOf, .processes = {call}}, seen);
  EXPECT_EQ(*w.sim->nominal_sample_rate(tap.aggregate), 44'100.0);

  w.sim->run_io(1);                   // the call app is silent
  w.sim->set_playing(500, true);
  w.clock->advance(10);
  w.sim->run_io(1);                   // now it plays
  w.sim->set_tap_denied(true);
  w.sim->run_io(1);                   // the permission is denied: silence
  w.sim->set_tap_denied(false);
  EXPECT_EQ(w.sim->set_tap_description(tap.tap, {.kind = TapDescription::Kind::MonoGlobalExcluding,
                                                 .processes = {call}}),
            status::kOk);
  w.sim->run_io(1);                   // everything but the call app

  std::lock_guard lock(seen.mu);
  ASSERT_EQ(seen.blocks.size(), 4u);
  EXPECT_EQ(seen.blocks[0].size(), 441u * 2);
  EXPECT_EQ(seen.blocks[0][0], 0.0f);
  EXPECT_EQ(seen.blocks[1][5], 0.25f);
  EXPECT_EQ(seen.blocks[2][5], 0.0f);
  EXPECT_EQ(seen.blocks[3][5], 0.5f);
  EXPECT_EQ(seen.threads[0], "sim-io");
  EXPECT_EQ(seen.channels[0], 2u);
  // Host time of a block is its first frame: 441 frames (10 ms) before now.
  EXPECT_TRUE(seen.times[1].host_time_valid);
  EXPECT_EQ(seen.times[1].host_time, (w.clock->mono_ms() - 10) * 1'000'000ull);
  (void)other;

  EXPECT_EQ(w.sim->device_stop(tap.aggregate, tap.proc), status::kOk);
  EXPECT_EQ(w.sim->running_io(), 0u);
}

TEST(SimWorld, ListenersHearDefaultsProcessesAndServiceRestarts) {
  World w;
  Seen seen;
  const PropertyAddress dout{selector::kDefaultOutputDevice};
  const PropertyAddress procs{selector::kProcessObjectList};
  const PropertyAddress srst{selector::kServiceRestarted};
  for (const auto& a : {dout, procs, srst}) ASSERT_EQ(w.sim->add_property_listener(kSystemObject, a, on_change, &seen), 0);
  const ObjectId mic = w.sim->add_device({.uid = "mic", .input_channels = 1});
  const PropertyAddress nsrt{selector::kNominalSampleRate};
  ASSERT_EQ(w.sim->add_property_listener(mic, nsrt, on_change, &seen), 0);

  w.sim->add_device({.uid = "spk", .output_channels = 2});
  w.sim->set_default_output("spk");
  w.sim->set_default_output("spk");  // unchanged: no notification
  w.sim->add_process({.pid = 9});
  w.sim->add_process({.pid = 10, .audio_object = false});
  w.sim->set_nominal_rate("mic", 44'100);
  Seen dummy;
  const ObjectId tap = *w.sim->create_process_tap({});
  w.sim->restart_service();
  w.sim->settle();
  EXPECT_EQ(w.sim->destroy_process_tap(tap), status::kBadObject);  // died with the service

  ASSERT_EQ(w.sim->remove_property_listener(kSystemObject, dout, on_change, &seen), 0);
  EXPECT_EQ(w.sim->remove_property_listener(kSystemObject, dout, on_change, &seen), status::kBadObject);
  w.sim->set_default_output(std::nullopt);
  w.sim->settle();
  std::lock_guard lock(seen.mu);
  EXPECT_THAT(seen.selectors, ElementsAre(selector::kDefaultOutputDevice, selector::kProcessObjectList,
                                          selector::kNominalSampleRate, selector::kServiceRestarted));
}

TEST(SimWorld, StreamsDeliverTheDeviceFormatAndReportLostDevices) {
  World w;
  w.sim->add_device({.uid = "usb", .name = "USB Mic", .input_channels = 2, .nominal_rate = 16'000,
                     .input_format = stream::SampleFormat::I16, .buffer_frames = 4,
                     .signal = Signal::values({0.5f, -1.0f})});
  w.sim->set_default_input("usb");
  auto dev = w.sim->default_input();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->id()->text(), "coreaudio:usb");
  EXPECT_EQ(*dev->name(), "USB Mic");
  const auto cfg = dev->default_input_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->channels, 2);
  EXPECT_EQ(cfg->sample_rate, 16'000u);
  EXPECT_EQ(cfg->format, stream::SampleFormat::I16);

  std::mutex mu;
  std::vector<std::int16_t> got;
  std::vector<std::string> errors;
  std::latch failed(1);
  auto s = dev->build_input_stream(
      {cfg->channels, cfg->sample_rate, std::nullopt}, cfg->format,
      [&](const stream::InputData& d) {
        std::lock_guard lock(mu);
        for (auto v : d.as<std::int16_t>()) got.push_back(v);
      },
      [&](const stream::StreamError& e) {
        {
          std::lock_guard lock(mu);
          errors.push_back(e.text);
        }
        failed.count_down();
      });
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->play());
  w.sim->run_io(1);
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(got, ElementsAre(16'384, -32'768, 16'384, -32'768, 16'384, -32'768, 16'384, -32'768));
  }
  w.sim->remove_device("usb");
  failed.wait();
  EXPECT_EQ(w.sim->running_io(), 0u);
  EXPECT_FALSE(w.sim->default_input());
  EXPECT_FALSE(w.sim->find_device(*stream::DeviceId::parse("coreaudio:usb")));
  std::lock_guard lock(mu);
  EXPECT_THAT(errors, ElementsAre("The requested device is no longer available."));
}

TEST(SimWorld, CallsFailHangOrThrowOnDemand) {
  World w;
  w.sim->inject(Call::CreateProcessTap, {.mode = Fault::Mode::Fail, .status = status::kPermissions, .times = 1});
  EXPECT_EQ(w.sim->create_process_tap({}).error(), status::kPermissions);
  EXPECT_TRUE(w.sim->create_process_tap({}));  // only once

  w.sim->inject(Call::Devices, {.mode = Fault::Mode::Throw, .text = "wedged service"});
  EXPECT_THROW((void)w.sim->devices(), std::runtime_error);
  w.sim->clear_faults();
  EXPECT_TRUE(w.sim->devices());

  w.sim->inject(Call::StreamBuildInput, {.text = "device busy"});
  w.sim->add_device({.uid = "m", .input_channels = 1});
  auto dev = w.sim->find_device({"coreaudio", "m"});
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->build_input_stream({1, 48'000, {}}, stream::SampleFormat::F32, {}, {}).error().text, "device busy");

  w.sim->inject(Call::DefaultOutputDevice, {.mode = Fault::Mode::Hang});
  std::atomic<bool> returned{false};
  std::jthread caller([&] {
    (void)w.sim->default_output_device();
    returned = true;
  });
  // A call is counted and starts waiting in one step, so once counted it is waiting.
  ASSERT_TRUE(eventually([&] { return w.sim->calls(Call::DefaultOutputDevice) == 1; }));
  EXPECT_FALSE(returned.load());
  w.sim->release_hangs();
  caller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(w.sim->calls(Call::DefaultOutputDevice), 1);
}

TEST(SimWorld, DevicesPropertiesAndProcessInfo) {
  World w;
  w.sim->add_device({.uid = "out", .output_channels = 2});
  const ObjectId nameless = w.sim->add_device({.uid = "x", .name = std::nullopt, .input_channels = 3});
  EXPECT_EQ(w.sim->object_name(nameless).error(), status::kUnknownProperty);
  const auto cfg = *w.sim->input_stream_configuration(nameless);
  ASSERT_EQ(cfg.size(), buffer_list::kHeaderBytes + buffer_list::kEntryBytes);
  std::uint32_t count = 0, channels = 0;
  std::memcpy(&count, cfg.data(), 4);
  std::memcpy(&channels, cfg.data() + buffer_list::kHeaderBytes, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(channels, 3u);
  EXPECT_EQ(*w.sim->translate_uid_to_device("x"), nameless);
  EXPECT_EQ(*w.sim->translate_uid_to_device("nope"), kNoObject);
  EXPECT_EQ(*w.sim->default_input_device(), kNoObject);

  w.sim->add_process({.pid = 70, .parent_pid = 1, .exe_path = "/Applications/Call App.app/Contents/MacOS/Call App"});
  w.sim->add_process({.pid = 71, .parent_pid = 70, .responsible_pid = 70});
  std::int32_t parent = 0;
  EXPECT_EQ(w.sim->bsd_info(71, parent), ProcessInfo::kBsdInfoSize);
  EXPECT_EQ(parent, 70);
  EXPECT_EQ(w.sim->bsd_info(72, parent), 0);
  char path[ProcessInfo::kMaxPath];
  const int n = w.sim->pid_path(70, path);
  EXPECT_EQ(std::string(path, static_cast<std::size_t>(n)), "/Applications/Call App.app/Contents/MacOS/Call App");
  EXPECT_EQ(w.sim->responsible_pid(71), 70);
  w.sim->set_responsible_lookup(false);
  EXPECT_FALSE(w.sim->has_responsible_lookup());

  w.sim->set_timebase({125, 3});
  w.clock->set_mono(3'000);
  w.sim->add_sleep_ms(1'000);
  EXPECT_EQ(w.sim->continuous_time(), 3'000'000'000ull * 3 / 125);
  EXPECT_EQ(w.sim->absolute_time(), 2'000'000'000ull * 3 / 125);
}

TEST(StreamTypes, DeviceIdsAndFormats) {
  EXPECT_EQ(stream::DeviceId::parse("coreaudio:BuiltIn:Mic"), (stream::DeviceId{"coreaudio", "BuiltIn:Mic"}));
  EXPECT_FALSE(stream::DeviceId::parse("no colon"));
  EXPECT_FALSE(stream::DeviceId::parse("alsa:hw0"));
  EXPECT_EQ(stream::format_name(stream::SampleFormat::DsdU16), "dsdu16");
  EXPECT_EQ(status_text(status::kBadObject), "'!obj' (560947818)");
  EXPECT_EQ(status_text(-50), "-50");
}

}  // namespace
}  // namespace movrel_desktop_lib::platform::coreaudio

#include "platform/coreaudio/linux_process_info.hpp"

namespace movrel_desktop_lib::platform::coreaudio {
namespace {

TEST(SimWorld, LoadsAScenario) {
  World w;
  w.sim->load_scenario(nlohmann::json::parse(R"({
    "ownPid": 77,
    "devices": [
      {"uid": "usb", "name": "USB Mic", "inputChannels": 2, "nominalRate": 44100, "format": "i24"},
      {"uid": "spk", "outputChannels": 2, "signal": {"kind": "silence"}}
    ],
    "processes": [{"pid": 500, "exePath": "/Applications/Call.app/Contents/MacOS/Call", "playing": true}],
    "defaultInput": "usb", "defaultOutput": "spk"
  })"));
  EXPECT_EQ(w.sim->own_pid(), 77);
  const auto cfg = w.sim->default_input()->default_input_config();
  EXPECT_EQ(cfg->format, stream::SampleFormat::I24);
  EXPECT_EQ(cfg->sample_rate, 44'100u);
  const auto procs = *w.sim->process_objects();
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_TRUE(*w.sim->process_is_running_output(procs[0]));
  EXPECT_THROW(w.sim->load_scenario(nlohmann::json::parse(R"({"devices": [{"name": "no uid"}]})")),
               std::invalid_argument);
}

TEST(LinuxProcessInfo, ReadsThisProcess) {
  LinuxProcessInfo info;
  std::int32_t parent = -1;
  EXPECT_EQ(info.bsd_info(info.own_pid(), parent), ProcessInfo::kBsdInfoSize);
  EXPECT_EQ(parent, static_cast<std::int32_t>(::getppid()));
  char path[ProcessInfo::kMaxPath];
  const int n = info.pid_path(info.own_pid(), path);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(path, static_cast<std::size_t>(n)).find("test_platform_coreaudio"), std::string::npos);
  EXPECT_EQ(info.bsd_info(-5, parent), 0);
}

}  // namespace
}  // namespace movrel_desktop_lib::platform::coreaudio

namespace movrel_desktop_lib::platform::coreaudio {
namespace {

TEST(SimWorld, TimedIoRunsOnItsOwnAndStopsWithItsStream) {
  auto world = SimWorld::create();
  world->set_io_period_ms(2);
  world->add_device({.uid = "m", .input_channels = 1, .buffer_frames = 96});
  auto dev = world->find_device({"coreaudio", "m"});
  std::atomic<int> calls{0};
  auto s = dev->build_input_stream({1, 48'000, {}}, stream::SampleFormat::F32,
                                   [&](const stream::InputData& d) {
                                     EXPECT_EQ(d.samples, 96u);
                                     ++calls;
                                   },
                                   [](const stream::StreamError&) {});
  ASSERT_TRUE((*s)->play());
  ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
  std::jthread waiter([&] { world->run_io(1'000'000); });  // returns once the stream is gone
  s->reset();
  waiter.join();
  EXPECT_EQ(world->running_io(), 0u);
}

}  // namespace
}  // namespace movrel_desktop_lib::platform::coreaudio

namespace movrel_desktop_lib::platform::coreaudio {
namespace {

TEST(SimWorld, TheProgramsOwnAggregateIsListedAsAnInput) {
  World w;
  w.sim->add_device({.uid = "spk", .output_channels = 2});
  w.sim->set_default_output("spk");
  const ObjectId agg = *w.sim->create_aggregate_device({{"uid", "agg-9"}, {"name", "Movrel call audio"}, {"master", "spk"}});
  EXPECT_THAT(*w.sim->devices(), ::testing::Contains(agg));
  EXPECT_EQ(*w.sim->object_name(agg), "Movrel call audio");
  w.sim->set_default_input("agg-9");
  EXPECT_EQ(*w.sim->default_input_device(), agg);
  auto dev = w.sim->default_input();
  ASSERT_TRUE(dev);
  EXPECT_EQ(*dev->name(), "Movrel call audio");
  EXPECT_TRUE(w.sim->find_device({"coreaudio", "agg-9"}));
  EXPECT_EQ(w.sim->destroy_aggregate_device(agg), status::kOk);
  EXPECT_FALSE(w.sim->find_device({"coreaudio", "agg-9"}));
}

}  // namespace
}  // namespace movrel_desktop_lib::platform::coreaudio
