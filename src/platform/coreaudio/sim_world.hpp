#pragma once
// A scriptable simulated audio world behind the hardware layer, the process information and the
// stream facility. Tests (and demo runs) add devices and processes, make processes play, change
// defaults and rates, restart the audio service, and have IO threads deliver blocks of a chosen
// signal; any call can be made to fail, hang until released, or throw.
//
// IO: every started IO proc and every playing input stream has its own IO thread. With an IO period
// of 0 (the default) blocks are delivered only when the test calls run_io(n), which returns once
// each running IO delivered n blocks; with a period, each IO thread delivers on its own every
// period milliseconds of real time. Listener notifications are made on one notification thread;
// settle() waits until every queued notification was delivered.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "platform/coreaudio/hardware.hpp"
#include "platform/coreaudio/stream.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

struct Signal {
  enum class Kind { Silence, Sine, Pattern };
  Kind kind = Kind::Silence;
  double frequency_hz = 440.0;
  double amplitude = 0.5;
  std::vector<float> pattern;  // interleaved samples, repeated over the sample index

  static Signal silence() { return {}; }
  static Signal sine(double hz = 440.0, double amplitude = 0.5) { return {Kind::Sine, hz, amplitude, {}}; }
  static Signal values(std::vector<float> interleaved) { return {Kind::Pattern, 0, 0, std::move(interleaved)}; }

  // Writes `frames` interleaved frames starting at frame `first` (every channel gets the sine).
  void fill(float* out, std::size_t frames, std::uint32_t channels, std::uint64_t first, std::uint32_t rate) const;
};

struct SimDeviceSetup {
  std::string uid;
  std::optional<std::string> name = "Sim Device";  // none: the name cannot be read
  std::uint32_t input_channels = 0;
  std::uint32_t output_channels = 0;
  double nominal_rate = 48'000;
  std::optional<double> actual_rate;  // none: equal to the nominal rate
  stream::SampleFormat input_format = stream::SampleFormat::F32;
  std::uint32_t buffer_frames = 512;  // the stream facility's default buffer size
  Signal signal = Signal::sine();     // what the device's input hears
  bool uid_readable = true;
  bool config_readable = true;
};

struct SimProcessSetup {
  std::int32_t pid = 0;
  std::int32_t parent_pid = 1;
  std::string exe_path;               // raw bytes; may be invalid UTF-8
  std::string bundle_id;
  std::optional<std::int32_t> responsible_pid;
  bool audio_object = true;           // listed among the audio process objects
  bool running_output = false;
  bool running_input = false;
  Signal signal = Signal::sine(300.0, 0.3);
  bool pid_readable = true;
};

// How the next aggregate devices behave.
struct AggregateScript {
  std::optional<double> nominal_rate;         // none: the main device's nominal rate (unreadable without one)
  std::optional<std::uint32_t> physical_rate; // none: equal to the nominal rate; 0: unreadable
  std::optional<double> actual_rate;          // none: equal to the nominal rate
  std::uint32_t channels = 2;
  std::uint32_t buffers = 1;
  std::uint32_t frames_per_block = 512;
  bool host_time_valid = true;
};

enum class Call {
  ProcessObjects, Devices, DefaultOutputDevice, DefaultInputDevice, TranslateUidToDevice,
  ProcessPid, ProcessBundleId, ProcessIsRunningOutput, ProcessIsRunningInput,
  DeviceUid, ObjectName, InputStreamConfiguration, NominalSampleRate, ActualSampleRate, OutputPhysicalFormat,
  CreateProcessTap, DestroyProcessTap, TapUid, SetTapDescription,
  CreateAggregateDevice, DestroyAggregateDevice,
  CreateIoProcId, DestroyIoProcId, DeviceStart, DeviceStop,
  AddPropertyListener, RemovePropertyListener, Timebase,
  BsdInfo, PidPath,
  StreamDefaultInputDevice, StreamDeviceById, StreamDeviceName, StreamDefaultInputConfig, StreamBuildInput, StreamPlay,
  kCount
};

struct Fault {
  enum class Mode { Fail, Hang, Throw };
  Mode mode = Mode::Fail;
  Status status = status::kIllegalOperation;  // hardware calls
  std::string text = "simulated failure";     // stream calls and thrown exceptions
  int times = -1;                              // -1: every call until cleared
};

class SimWorld final : public AudioHardware,
                       public ProcessInfo,
                       public stream::Host,
                       public std::enable_shared_from_this<SimWorld> {
 public:
  static std::shared_ptr<SimWorld> create(std::shared_ptr<const clock::Clock> clock = clock::system_clock());
  ~SimWorld() override;
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // ---- scripting: devices ----
  ObjectId add_device(SimDeviceSetup setup);
  void remove_device(std::string_view uid);  // its streams report an error; aggregates on it fall silent
  void set_default_input(std::optional<std::string> uid);
  void set_default_output(std::optional<std::string> uid);
  void set_nominal_rate(std::string_view uid, double rate);
  void set_device_signal(std::string_view uid, Signal signal);
  void stream_error(std::string_view uid, std::string text);  // every stream on the device reports it

  // ---- scripting: processes ----
  ObjectId add_process(SimProcessSetup setup);  // the audio object id, kNoObject without one
  void remove_process(std::int32_t pid);
  void set_playing(std::int32_t pid, bool playing, std::optional<Signal> signal = std::nullopt);
  void set_own_pid(std::int32_t pid);
  void set_responsible_lookup(bool available);

  // ---- scripting: taps, aggregates, service ----
  void set_tap_denied(bool denied);  // taps then deliver only silence
  void script_aggregates(AggregateScript script);
  void restart_service();  // every tap, aggregate and IO proc dies; 'srst' is announced
  std::vector<TapDescription> live_taps() const;
  std::vector<nlohmann::json> live_aggregates() const;

  // ---- IO and notifications ----
  void set_io_period_ms(std::uint32_t ms);  // applies to IO started afterwards
  void run_io(std::uint32_t blocks);
  std::size_t running_io() const;
  void settle();
  std::size_t listener_count() const;

  // ---- host clock ----
  void set_timebase(Timebase tb);
  void add_sleep_ms(std::uint64_t ms);  // absolute time stops while the computer sleeps

  // ---- scenarios ----
  // Loads devices, processes, defaults and settings from a JSON scenario (demo runs and end-to-end
  // tests name one with MOVREL_SIM_WORLD). Throws std::invalid_argument on a malformed scenario.
  void load_scenario(const nlohmann::json& scenario);

  // ---- faults ----
  void inject(Call call, Fault fault);
  void clear_faults();
  void release_hangs();
  int calls(Call call) const;

  // ---- AudioHardware ----
  Result<std::vector<ObjectId>> process_objects() override;
  Result<std::vector<ObjectId>> devices() override;
  Result<ObjectId> default_output_device() override;
  Result<ObjectId> default_input_device() override;
  Result<ObjectId> translate_uid_to_device(std::string_view uid) override;
  Result<std::int32_t> process_pid(ObjectId process) override;
  Result<std::string> process_bundle_id(ObjectId process) override;
  Result<bool> process_is_running_output(ObjectId process) override;
  Result<bool> process_is_running_input(ObjectId process) override;
  Result<std::string> device_uid(ObjectId device) override;
  Result<std::string> object_name(ObjectId object) override;
  Result<std::vector<std::byte>> input_stream_configuration(ObjectId device) override;
  Result<double> nominal_sample_rate(ObjectId device) override;
  Result<double> actual_sample_rate(ObjectId device) override;
  Result<StreamFormat> output_physical_format(ObjectId device) override;
  Result<ObjectId> create_process_tap(const TapDescription& description) override;
  Status destroy_process_tap(ObjectId tap) override;
  Result<std::string> tap_uid(ObjectId tap) override;
  Status set_tap_description(ObjectId tap, const TapDescription& description) override;
  Result<ObjectId> create_aggregate_device(const nlohmann::json& description) override;
  Status destroy_aggregate_device(ObjectId device) override;
  Result<IoProcId> create_io_proc_id(ObjectId device, IoProc proc, void* client) override;
  Status destroy_io_proc_id(ObjectId device, IoProcId id) override;
  Status device_start(ObjectId device, IoProcId id) override;
  Status device_stop(ObjectId device, IoProcId id) override;
  Status add_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                               void* client) override;
  Status remove_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                  void* client) override;
  std::uint64_t absolute_time() override;
  std::uint64_t continuous_time() override;
  Result<Timebase> timebase() override;

  // ---- ProcessInfo ----
  std::int32_t own_pid() override;
  int bsd_info(std::int32_t pid, std::int32_t& parent_pid) override;
  int pid_path(std::int32_t pid, std::span<char> buffer) override;
  bool has_responsible_lookup() override;
  std::int32_t responsible_pid(std::int32_t pid) override;

  // ---- stream::Host ----
  std::shared_ptr<stream::Device> default_input() override;
  std::shared_ptr<stream::Device> find_device(const stream::DeviceId& id) override;

  const std::shared_ptr<const clock::Clock>& clock() const;

  struct State;  // internal; public so the implementation's helpers can name it

 private:
  explicit SimWorld(std::shared_ptr<const clock::Clock> clock);
  std::shared_ptr<State> s_;  // shared with the notification thread, which may outlive the world
};

// A scenario file as read: where it came from and its JSON.
struct Scenario {
  std::string path;
  nlohmann::json body;
};

// The scenario named by MOVREL_SIM_WORLD (demo runs and end-to-end tests); none when unset, or
// unreadable (logged). The running program on Linux records from its world.
std::optional<Scenario> scenario_from_env();

// The world of the scenario; without one, or when it is malformed (logged), a world with one
// built-in microphone and speakers as the defaults, IO every 10 ms.
std::shared_ptr<SimWorld> world_from(const std::optional<Scenario>& scenario,
                                     std::shared_ptr<const clock::Clock> clock = clock::system_clock());

}  // namespace movrel_desktop_lib::platform::coreaudio
