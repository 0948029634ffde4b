#pragma once
// Segments travel to the service inside transcript bodies, so the record is the API's own.
#include "api/types/seg.hpp"

namespace movrel_desktop_lib::transcribe::loops {
using api::types::Seg;
}  // namespace movrel_desktop_lib::transcribe::loops
