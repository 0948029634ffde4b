#include "url/url.hpp"

#include <gtest/gtest.h>

namespace movrel_desktop_lib::url {
TEST(Url, Smoke) { EXPECT_TRUE(parse("https://a/").has_value()); }
}
