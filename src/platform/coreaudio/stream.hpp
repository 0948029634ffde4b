#pragma once
// The audio stream facility for the microphone: a host with a default input device and devices by
// id, a device's default input configuration, and input streams that call a data callback on a
// real-time thread with one interleaved buffer of the configured sample format, and an error
// callback when the stream fails. Releasing a stream stops it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::platform::coreaudio::stream {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "i8", "i16", "i24", "i32", "i64", "u8", …, "f32", "f64", "dsdu8", "dsdu16", "dsdu32".
std::string_view format_name(SampleFormat f);
// Bytes of one sample in a buffer (24-bit samples take 4 bytes, as the facility packs them).
std::size_t sample_bytes(SampleFormat f);

// "coreaudio:<uid>": the host's name, a colon, the device's own id; split at the first colon.
struct DeviceId {
  std::string host;
  std::string id;
  std::string text() const { return host + ":" + id; }
  static std::optional<DeviceId> parse(std::string_view text);
  bool operator==(const DeviceId&) const = default;
};

inline constexpr std::string_view kHostName = "coreaudio";

struct StreamError {
  std::string text;
};

struct SupportedConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // none: the device's default buffer size
};

// One interleaved buffer as the data callback receives it.
struct InputData {
  const void* data = nullptr;
  std::size_t samples = 0;  // interleaved samples, all channels together
  SampleFormat format = SampleFormat::F32;

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

using DataCallback = std::function<void(const InputData&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the stream; no callback runs after it returns
  virtual std::expected<void, StreamError> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::optional<DeviceId> id() const = 0;
  virtual std::expected<std::string, StreamError> name() const = 0;
  virtual std::expected<SupportedConfig, StreamError> default_input_config() const = 0;
  virtual std::expected<std::unique_ptr<InputStream>, StreamError> build_input_stream(const StreamConfig& config,
                                                                                      SampleFormat format,
                                                                                      DataCallback data,
                                                                                      ErrorCallback error) const = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::shared_ptr<Device> default_input() = 0;  // null when there is none
  virtual std::shared_ptr<Device> find_device(const DeviceId& id) = 0;  // null when unknown
};

}  // namespace movrel_desktop_lib::platform::coreaudio::stream
