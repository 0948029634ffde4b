#pragma once
// The contracts between the capture sources and their users (the recording controller, the
// call-audio permission test, the settings' device list).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "capture/error.hpp"
#include "pieces/types.hpp"

namespace movrel_desktop_lib::capture {

// Called only from a source's pump threads, one call at a time; must be callable from any thread.
using ChunkSink = std::move_only_function<void(pieces::PcmChunk)>;

struct CallApp {
  std::string label;  // supplied by the recording session; capture carries it and never reads it
  std::uint32_t pid = 0;
  bool operator==(const CallApp&) const = default;
};

// Either one call application (and the processes that belong to it), or, with no app, every process
// of the computer except this program's own.
struct CallTarget {
  std::optional<CallApp> app;

  static CallTarget whole_system() { return {}; }
  static CallTarget application(std::string label, std::uint32_t pid) { return {CallApp{std::move(label), pid}}; }
  bool operator==(const CallTarget&) const = default;
};

struct SourceHealth {
  std::optional<std::uint64_t> since_last_ms;  // none before the first block of the current run
  std::uint32_t restarts = 0;
  bool heard = false;
  bool gave_up = false;
  bool operator==(const SourceHealth&) const = default;
};

// One microphone as the settings list it; `id` is "coreaudio:" followed by the device's UID.
struct InputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const InputDevice&) const = default;
};

class CallSource {
 public:
  virtual ~CallSource() = default;
  virtual std::expected<void, CaptureError> start(const CallTarget& target, ChunkSink sink) = 0;
  virtual void stop() = 0;
  virtual SourceHealth health() const = 0;
};

class MicSource {
 public:
  virtual ~MicSource() = default;
  // No device id records the system's default input.
  virtual std::expected<void, CaptureError> start(std::optional<std::string> device_id, ChunkSink sink) = 0;
  virtual void stop() = 0;
  virtual SourceHealth health() const = 0;
  // True when the picked device was absent and the default input is recorded instead.
  virtual bool fell_back() const = 0;
  virtual std::optional<std::string> input_name() const = 0;
};

struct CallPart {
  CallSource* source = nullptr;
  CallTarget target;
  ChunkSink sink;
};

// Starts a recording's capture: the microphone first, then the call audio. Result: whether the call
// source started, or the microphone's error (the call source is then never started). A recording
// goes on with the microphone alone when the call audio cannot start.
std::expected<bool, CaptureError> start_pair(MicSource& mic, std::optional<std::string> device_id, ChunkSink mic_sink,
                                             std::optional<CallPart> call);

}  // namespace movrel_desktop_lib::capture
