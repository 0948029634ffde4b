#include "pieces/track_json.hpp"

#include <gtest/gtest.h>

namespace movrel_desktop_lib::pieces {
namespace {

TEST(TrackJson, IsTheBareStringBothWays) {
  for (Track t : kTracks) {
    const auto v = track_to_json(t);
    EXPECT_EQ(base::json::dump(v), "\"" + std::string(track_str(t)) + "\"");
    EXPECT_EQ(track_from_json(v), t);
  }
  auto bad = base::json::read("\"Mic\"", [](const base::json::Value& v) { return track_from_json(v); });
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unknown variant `Mic`, expected `mic` or `call`"), std::string::npos)
      << bad.error().message();
  auto number = base::json::read("1", [](const base::json::Value& v) { return track_from_json(v); });
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().message().find("expected value"), std::string::npos) << number.error().message();
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces
