#pragma once
// The audio hardware layer as the capture sources use it: audio objects (the system, devices,
// process objects, process taps, private aggregate devices) with their properties, IO procs that
// the layer calls on its real-time threads, property listeners that it calls on its notification
// threads, and the host clock. Property reads are typed here; a failed call answers a non-zero
// status. The shapes are this program's own; on Linux the simulated world (sim_world.hpp) stands
// behind them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace movrel_desktop_lib::platform::coreaudio {

using ObjectId = std::uint32_t;  // 0 is no object
inline constexpr ObjectId kNoObject = 0;
inline constexpr ObjectId kSystemObject = 1;

using Status = std::int32_t;  // 0 is success

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

namespace status {
inline constexpr Status kOk = 0;
inline constexpr Status kBadObject = static_cast<Status>(fourcc("!obj"));
inline constexpr Status kUnknownProperty = static_cast<Status>(fourcc("who?"));
inline constexpr Status kIllegalOperation = static_cast<Status>(fourcc("nope"));
inline constexpr Status kUnsupported = static_cast<Status>(fourcc("!dev"));
inline constexpr Status kNotRunning = static_cast<Status>(fourcc("stop"));
inline constexpr Status kPermissions = static_cast<Status>(fourcc("!hog"));
}  // namespace status

// The debug form of a status in messages: the four characters when they are printable, else the number.
std::string status_text(Status s);

template <class T>
using Result = std::expected<T, Status>;

enum class Scope : std::uint32_t { Global = fourcc("glob"), Input = fourcc("inpt"), Output = fourcc("outp") };

struct PropertyAddress {
  std::uint32_t selector = 0;
  Scope scope = Scope::Global;
  std::uint32_t element = 0;  // 0 is the main element
  bool operator==(const PropertyAddress&) const = default;
};

// Selectors that listeners are registered for and that the simulated world announces.
namespace selector {
inline constexpr std::uint32_t kDefaultOutputDevice = fourcc("dOut");
inline constexpr std::uint32_t kDefaultInputDevice = fourcc("dIn ");
inline constexpr std::uint32_t kProcessObjectList = fourcc("prs#");
inline constexpr std::uint32_t kServiceRestarted = fourcc("srst");
inline constexpr std::uint32_t kDevices = fourcc("dev#");
inline constexpr std::uint32_t kNominalSampleRate = fourcc("nsrt");
inline constexpr std::uint32_t kProcessIsRunningOutput = fourcc("piro");
inline constexpr std::uint32_t kTapDescription = fourcc("tdsc");
}  // namespace selector

// How a process tap chooses what it records.
struct TapDescription {
  enum class Kind {
    MonoMixdownOf,         // exactly `processes`
    MonoGlobalExcluding,   // every process except `processes`
  };
  Kind kind = Kind::MonoMixdownOf;
  std::vector<ObjectId> processes;
  std::string uuid;
  std::string name;
  bool is_private = false;
  std::int32_t mute_behavior = 0;  // 0: the tapped processes keep playing to their output
  bool operator==(const TapDescription&) const = default;
};

// An aggregate device description is a dictionary with the layer's own key strings.
namespace aggregate_key {
inline constexpr const char* kIsPrivate = "private";
inline constexpr const char* kTapAutoStart = "tapautostart";
inline constexpr const char* kName = "name";
inline constexpr const char* kUid = "uid";
inline constexpr const char* kMainSubDevice = "master";
inline constexpr const char* kSubDeviceList = "subdevices";
inline constexpr const char* kTapList = "taps";
inline constexpr const char* kSubDeviceUid = "uid";
inline constexpr const char* kSubTapUid = "uid";
inline constexpr const char* kSubTapDriftCompensation = "drift";
}  // namespace aggregate_key

// A 40-byte stream description; only the rate matters to the capture sources.
struct StreamFormat {
  double sample_rate = 0;
  std::uint32_t format_id = fourcc("lpcm");
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(StreamFormat) == 40);

struct AudioBuffer {
  std::uint32_t channels = 0;   // interleaved channels in this buffer
  std::uint32_t byte_size = 0;
  void* data = nullptr;         // 32-bit float samples
};

struct AudioBufferList {
  std::uint32_t count = 0;
  const AudioBuffer* buffers = nullptr;
};

struct TimeStamp {
  bool host_time_valid = false;
  std::uint64_t host_time = 0;  // host clock ticks (see timebase)
  double sample_time = 0;
};

using IoProcId = std::uint64_t;
// Called on the layer's real-time thread with the device's input; returns 0.
using IoProc = Status (*)(ObjectId device, const TimeStamp& now, const AudioBufferList& input,
                          const TimeStamp& input_time, void* client);
// Called on the layer's notification thread; returns 0.
using ListenerProc = Status (*)(ObjectId object, std::uint32_t count, const PropertyAddress* addresses, void* client);

struct Timebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};

// The input stream configuration of a device is read as raw buffer-list bytes: a 32-bit count,
// 4 bytes of padding, then per buffer 16 bytes (32-bit channels, 32-bit byte size, 64-bit data).
namespace buffer_list {
inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kEntryBytes = 16;
std::vector<std::byte> encode(std::span<const std::uint32_t> channels_per_buffer);
}  // namespace buffer_list

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // The system object.
  virtual Result<std::vector<ObjectId>> process_objects() = 0;
  virtual Result<std::vector<ObjectId>> devices() = 0;
  virtual Result<ObjectId> default_output_device() = 0;  // kNoObject when there is none
  virtual Result<ObjectId> default_input_device() = 0;
  virtual Result<ObjectId> translate_uid_to_device(std::string_view uid) = 0;  // kNoObject when unknown

  // Process objects.
  virtual Result<std::int32_t> process_pid(ObjectId process) = 0;
  virtual Result<std::string> process_bundle_id(ObjectId process) = 0;
  virtual Result<bool> process_is_running_output(ObjectId process) = 0;
  virtual Result<bool> process_is_running_input(ObjectId process) = 0;

  // Devices (aggregate devices included).
  virtual Result<std::string> device_uid(ObjectId device) = 0;
  virtual Result<std::string> object_name(ObjectId object) = 0;
  virtual Result<std::vector<std::byte>> input_stream_configuration(ObjectId device) = 0;
  virtual Result<double> nominal_sample_rate(ObjectId device) = 0;
  virtual Result<double> actual_sample_rate(ObjectId device) = 0;
  virtual Result<StreamFormat> output_physical_format(ObjectId device) = 0;  // output scope, element 0

  // Process taps.
  virtual Result<ObjectId> create_process_tap(const TapDescription& description) = 0;
  virtual Status destroy_process_tap(ObjectId tap) = 0;
  virtual Result<std::string> tap_uid(ObjectId tap) = 0;
  virtual Status set_tap_description(ObjectId tap, const TapDescription& description) = 0;

  // Private aggregate devices.
  virtual Result<ObjectId> create_aggregate_device(const nlohmann::json& description) = 0;
  virtual Status destroy_aggregate_device(ObjectId device) = 0;

  // IO procs.
  virtual Result<IoProcId> create_io_proc_id(ObjectId device, IoProc proc, void* client) = 0;
  virtual Status destroy_io_proc_id(ObjectId device, IoProcId id) = 0;
  virtual Status device_start(ObjectId device, IoProcId id) = 0;
  virtual Status device_stop(ObjectId device, IoProcId id) = 0;

  // Property listeners.
  virtual Status add_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                       void* client) = 0;
  virtual Status remove_property_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                          void* client) = 0;

  // The host clock: ticks that stop during sleep, ticks that keep counting, and their timebase.
  virtual std::uint64_t absolute_time() = 0;
  virtual std::uint64_t continuous_time() = 0;
  virtual Result<Timebase> timebase() = 0;
};

// What the capture sources read about processes (parent, executable path, responsible process).
class ProcessInfo {
 public:
  static constexpr int kBsdInfoSize = 136;
  static constexpr std::size_t kMaxPath = 4'096;

  virtual ~ProcessInfo() = default;
  virtual std::int32_t own_pid() = 0;
  // Bytes of the BSD info record returned (kBsdInfoSize on success, 0 on failure); fills the parent.
  virtual int bsd_info(std::int32_t pid, std::int32_t& parent_pid) = 0;
  // Bytes of the executable path written into `buffer` (not terminated; 0 on failure).
  virtual int pid_path(std::int32_t pid, std::span<char> buffer) = 0;
  // Whether the system offers the responsible-process lookup at all.
  virtual bool has_responsible_lookup() = 0;
  virtual std::int32_t responsible_pid(std::int32_t pid) = 0;
};

}  // namespace movrel_desktop_lib::platform::coreaudio
