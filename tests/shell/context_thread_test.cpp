#include "shell/context_thread.hpp"

#include <pthread.h>

#include <limits>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::shell {
namespace {

TEST(ContextThread, BuildsTheWholeContextOnItsOwnNamedThreadWithAnEightMegabyteStack) {
  std::string name;
  std::size_t stack = 0;
  const auto failure = detail::run_on_context_thread(
      [&] {
        name = base::current_thread_name();
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      },
      kContextStack);
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(name, "shell-context");
  EXPECT_GE(stack, std::size_t{8} << 20);

  const auto context = build_context(web_assets::embedded());
  EXPECT_EQ(context.config.app.windows.size(), 6u);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->lookup("/index.html").has_value());
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithStatus101AndOneLine) {
  EXPECT_EXIT(
      {
        auto failure = detail::run_on_context_thread([] { throw base::InternalError("bad version text"); }, kContextStack);
        if (failure) detail::context_failed(*failure);
      },
      ::testing::ExitedWithCode(101), "^creating the generated shell context panicked: bad version text\n$");
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartStopsTheStartUp) {
  EXPECT_DEATH((void)detail::run_on_context_thread([] {}, std::numeric_limits<std::size_t>::max()),
               "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
