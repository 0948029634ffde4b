#include "local/address.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace movrel_desktop_lib::local {
namespace {

TEST(LocalAddress, OnlyPlainWebAddressesOfThisMachinePass) {
  struct Case {
    const char* text;
    const char* want;  // empty: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {" https://127.9.8.7/base/ ", "https://127.9.8.7/base/"},
      {"http://[::1]:9000/", "http://[::1]:9000/"},
      // Names go through the resolver, and other machines, look-alikes and other schemes are out.
      {"http://localhost:8080/", ""},
      {"http://127.0.0.1.example.com/", ""},
      {"http://128.0.0.1/", ""},
      {"http://10.0.0.1/", ""},
      {"http://[::2]/", ""},
      {"http://[::ffff:127.0.0.1]/", ""},
      {"ftp://127.0.0.1/", ""},
      {"ws://127.0.0.1/", ""},
      {"file:///etc/passwd", ""},
      // Whatever would ride along on every request.
      {"http://user:secret@127.0.0.1/", ""},
      {"http://127.0.0.1/?x=1", ""},
      {"http://127.0.0.1/#f", ""},
      {"127.0.0.1:8080", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto got = loopback_address(c.text);
    if (*c.want == '\0') {
      EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(LocalAddress, TheEnvironmentMustNameOne) {
  ::unsetenv(kVariable);
  ASSERT_FALSE(from_environment());
  EXPECT_EQ(from_environment().error(), "MOVREL_SERVICE_URL is not set");
  ::setenv(kVariable, "https://movrel.example/", 1);
  EXPECT_EQ(from_environment().error(), "MOVREL_SERVICE_URL must name a loopback address (127.0.0.0/8 or [::1])");
  ::setenv(kVariable, "http://127.0.0.1:4000", 1);
  EXPECT_EQ(from_environment().value_or(""), "http://127.0.0.1:4000/");
  ::unsetenv(kVariable);
}

}  // namespace
}  // namespace movrel_desktop_lib::local
