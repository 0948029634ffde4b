// The recorder's update requests: the service's "too old" at most once a minute, the workspace's
// minimum version, and the wake.
#include "runtime/rig.hpp"

namespace movrel_desktop_lib::runtime::testing {
namespace {

struct Mailbox {
  Mailbox() : Mailbox(base::Channel<update::Reason>::unbounded()) {}
  explicit Mailbox(std::pair<base::Sender<update::Reason>, base::Receiver<update::Reason>> ch)
      : handle{std::move(ch.first), std::make_shared<const std::string>("1.0.8"),
               std::make_shared<std::atomic<bool>>(false)},
        rx(std::move(ch.second)) {}
  std::vector<update::Reason> take() {
    std::vector<update::Reason> out;
    while (auto r = rx.try_recv()) out.push_back(*r);
    return out;
  }
  update::UpdateHandle handle;
  base::Receiver<update::Reason> rx;
};

using R = update::Reason;

TEST(UpdateAsk, TheServicesTooOldAsksAtMostOncePerMinuteOnceConnected) {
  auto clock = std::make_shared<FakeClock>();
  UpdateAsk ask(clock);
  Mailbox box;
  ask.app_outdated();  // not connected: nothing, and the minute does not start
  ask.connect(box.handle);
  ask.app_outdated();
  EXPECT_EQ(box.take(), std::vector<R>{R::app_outdated});
  clock->advance(30'000);
  ask.app_outdated();
  EXPECT_EQ(box.take(), std::vector<R>{});
  clock->advance(30'000);
  ask.app_outdated();
  EXPECT_EQ(box.take(), std::vector<R>{R::app_outdated});
}

class UpdateRuntime : public Rig {
 protected:
  std::shared_ptr<Runtime> start() {
    RuntimeParts p{parts(), "1.0.8", queue_, nullptr, clock_};
    p.free_disk = [] { return std::optional<std::uint64_t>(10'000'000'000); };
    return Runtime::start(std::move(p));
  }
  static settings::sync::Installed with_minimum(std::optional<std::string> v) {
    settings::sync::Installed s;
    s.min_version = std::move(v);
    return s;
  }
  static bool shows_outdated(Runtime& rt) {
    const auto list = rt.snapshot().attention;
    return std::ranges::find(list, tray::snapshot::Attention::AppOutdated) != list.end();
  }
};

TEST_F(UpdateRuntime, AMinimumVersionAboveTheAppsAsksWhenUpdatesConnect) {
  auto rt = start();
  rt->install(with_minimum("1.2.0"));
  EXPECT_TRUE(rt->is_outdated());
  EXPECT_TRUE(shows_outdated(*rt));

  Mailbox box;
  rt->connect_updates(box.handle);
  EXPECT_EQ(box.take(), std::vector<R>{R::min_version});
  rt->install(with_minimum("1.3.0"));
  EXPECT_EQ(box.take(), std::vector<R>{R::min_version});
  rt->wake_updates();
  EXPECT_EQ(box.take(), std::vector<R>{R::wake});

  // A hold from the service and a resume line both ask, within the one-minute limit.
  rt->set_resume_line(tray::snapshot::Attention::AppOutdated);
  queue_->held(queue::QueueHold::app_outdated("https://example.com/get"));
  EXPECT_EQ(box.take(), std::vector<R>{R::app_outdated});
}

TEST_F(UpdateRuntime, AMinimumThatIsNotAVersionChangesNothing) {
  auto rt = start();
  Mailbox box;
  rt->connect_updates(box.handle);
  for (const char* v : {"latest", "1.2", ""}) {
    SCOPED_TRACE(v);
    rt->install(with_minimum(v));
    EXPECT_FALSE(rt->is_outdated());
    EXPECT_FALSE(shows_outdated(*rt));
  }
  rt->forget();
  EXPECT_TRUE(box.take().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::testing
