#include "capture/error.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::capture {

std::string CaptureError::message() const {
  switch (kind_) {
    case Kind::NoMicrophone: return "no microphone found";
    case Kind::MicrophoneMissing: return fmt::format("microphone {} is not connected", detail_);
    case Kind::NotSupported: return fmt::format("not supported here: {}", detail_);
    case Kind::StartFailed: return fmt::format("capture did not start: {}", detail_);
    case Kind::NoAnswer: return fmt::format("{} did not answer in time", detail_);
  }
  return fmt::format("capture did not start: {}", detail_);
}

}  // namespace movrel_desktop_lib::capture
