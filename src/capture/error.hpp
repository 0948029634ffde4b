#pragma once
// The one error type of the capture layer. Its texts are shown to users and logged verbatim.
#include <string>
#include <string_view>

namespace movrel_desktop_lib::capture {

class CaptureError {
 public:
  enum class Kind { NoMicrophone, MicrophoneMissing, NotSupported, StartFailed, NoAnswer };

  static CaptureError no_microphone() { return {Kind::NoMicrophone, {}}; }
  static CaptureError microphone_missing(std::string device) { return {Kind::MicrophoneMissing, std::move(device)}; }
  static CaptureError not_supported(std::string text) { return {Kind::NotSupported, std::move(text)}; }
  static CaptureError start_failed(std::string text) { return {Kind::StartFailed, std::move(text)}; }
  // `what` names the thing that did not answer ("the call tap", "the microphone").
  static CaptureError no_answer(std::string_view what) { return {Kind::NoAnswer, std::string(what)}; }

  Kind kind() const { return kind_; }
  // The device text, the start failure's text, or what did not answer; empty for NoMicrophone.
  const std::string& detail() const { return detail_; }
  std::string message() const;

  bool operator==(const CaptureError&) const = default;

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace movrel_desktop_lib::capture
