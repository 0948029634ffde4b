// The utility class lowers the calling thread only, and never raises a thread set lower still.
#include "platform/qos/qos.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace movrel_desktop_lib::platform::qos {
namespace {

TEST(Qos, UtilityLowersTheCallingThreadOnly) {
  const int main_before = nice_self();
  int lowered = 0;
  bool ok = false;
  std::thread([&] {
    ok = utility_self();
    lowered = nice_self();
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_GE(lowered, kUtilityNice);
  EXPECT_EQ(nice_self(), main_before);

  // Lower still than utility, and not below what the process runs at (going back needs privilege).
  const int low = std::max(kUtilityNice + 5, main_before);
  int kept = 0;
  std::thread([&] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), low), 0);
    ok = utility_self();
    kept = nice_self();
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(kept, low);
}

}  // namespace
}  // namespace movrel_desktop_lib::platform::qos
