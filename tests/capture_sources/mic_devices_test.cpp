#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "capture/mic/inputs.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "sim_fixture.hpp"

namespace movrel_desktop_lib::capture::mac::inputs {
namespace {

class MicDevicesTest : public ::testing::Test, public testing::SimFixture {
 protected:
  mic::MacMic platform{world};
  IsHidden hidden = [this](std::string_view n) { return platform.is_hidden(n); };
};

TEST_F(MicDevicesTest, ListsOnlyRealInputsWithTheirIds) {
  add_speakers();
  add_mic("BuiltIn", "Built-in Microphone");
  ca::SimDeviceSetup no_uid;
  no_uid.uid = "NoUid";
  no_uid.input_channels = 1;
  no_uid.uid_readable = false;
  world->add_device(no_uid);
  add_mic("Own", "Movrel call audio (old)");
  ca::SimDeviceSetup nameless;
  nameless.uid = "Nameless";
  nameless.name = std::nullopt;
  nameless.input_channels = 2;
  world->add_device(nameless);
  ASSERT_TRUE(world->create_aggregate_device({{"name", "Movrel call audio"}, {"uid", "agg-1"}}));
  world->set_default_input("BuiltIn");

  const auto list = live::input_devices(*world, hidden);
  EXPECT_EQ(list, (std::vector<InputDevice>{{"coreaudio:BuiltIn", "Built-in Microphone", true},
                                            {"coreaudio:Nameless", "", false}}));
  EXPECT_EQ(live::default_input_id(*world, hidden), "coreaudio:BuiltIn");
  EXPECT_TRUE(stream_mic::input_device_available(*world, platform, "coreaudio:BuiltIn"));
  EXPECT_FALSE(stream_mic::input_device_available(*world, platform, "coreaudio:builtin"));
  EXPECT_FALSE(stream_mic::input_device_available(*world, platform, "coreaudio:Own"));
}

TEST_F(MicDevicesTest, OwnAggregateOrNothingAsDefaultGivesNoDefault) {
  add_mic("BuiltIn", "Built-in Microphone");
  EXPECT_EQ(live::default_input_id(*world, hidden), std::nullopt);
  ASSERT_TRUE(world->create_aggregate_device({{"name", "Movrel call audio"}, {"uid", "agg-1"}}));
  world->set_default_input("agg-1");
  EXPECT_EQ(live::default_input_id(*world, hidden), std::nullopt);
  for (const auto& d : live::input_devices(*world, hidden)) EXPECT_FALSE(d.is_default) << d.id;
}

std::vector<std::byte> raw(std::initializer_list<std::uint32_t> words) {
  std::vector<std::byte> out(words.size() * 4);
  std::size_t i = 0;
  for (const auto w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

TEST(InputChannels, CountsOnlyBuffersInsideTheData) {
  const std::uint32_t two[] = {2, 3};
  EXPECT_EQ(input_channels_of(ca::buffer_list::encode(two)), 5u);
  EXPECT_EQ(input_channels_of(raw({1})), 0u);                        // the count claims a buffer that is not there
  EXPECT_EQ(input_channels_of(std::vector<std::byte>(3)), 0u);       // shorter than the count itself
  const std::uint32_t huge[] = {std::numeric_limits<std::uint32_t>::max(), 7};
  EXPECT_EQ(input_channels_of(ca::buffer_list::encode(huge)), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::mac::inputs
