#include "platform/sysinfo/machine.hpp"

#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace movrel_desktop_lib::platform::sysinfo {

std::uint64_t memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

#if defined(__x86_64__)
namespace {

std::uint64_t xgetbv0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

}  // namespace

bool has_speech_features() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  const bool avx = (c & bit_AVX) != 0;
  // AVX2 is usable only when the system saves the SSE and AVX register state (XCR0 bits 1 and 2).
  const bool ymm_saved = osxsave && avx && (xgetbv0() & 0x6) == 0x6;
  const bool fma = (c & bit_FMA) != 0;
  const bool f16c = (c & bit_F16C) != 0;
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) == 0) return false;
  const bool avx2 = ymm_saved && (b7 & bit_AVX2) != 0;
  const bool bmi2 = (b7 & bit_BMI2) != 0;
  return avx2 && fma && f16c && bmi2;
}
#else
bool has_speech_features() { return false; }
#endif

}  // namespace movrel_desktop_lib::platform::sysinfo
