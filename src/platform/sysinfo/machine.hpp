#pragma once
// Hardware facts the speech engines depend on, read from the system once.
#include <cstdint>

namespace movrel_desktop_lib::platform::sysinfo {

// Installed memory in bytes; 0 when the system does not tell.
std::uint64_t memory_bytes();

// The processor has AVX2, FMA, F16C and BMI2 and the system saves the wide register state.
// Always false on processors other than x86-64.
bool has_speech_features();

}  // namespace movrel_desktop_lib::platform::sysinfo
