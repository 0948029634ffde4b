// Linked into every test program: names the source and build folders for tests that run our
// programs or read fixtures, unless the caller already set them.
#include <cstdlib>

namespace {
const bool kTestEnv = [] {
  setenv("MOVREL_SOURCE_DIR", MOVREL_TEST_SOURCE_DIR, 0);
  setenv("MOVREL_BINARY_DIR", MOVREL_TEST_BINARY_DIR, 0);
  return true;
}();
}  // namespace
