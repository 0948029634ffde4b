#pragma once
// The device kind is carried in transcripts sent to the service, so the enumeration is the API's own.
#include "api/types/device_kind.hpp"

namespace movrel_desktop_lib::transcribe::engine {
using api::types::device_kind_from_json;
using api::types::device_kind_str;
using api::types::device_kind_to_json;
using api::types::DeviceKind;
}  // namespace movrel_desktop_lib::transcribe::engine
