// The recorder's update requests: the service's "too old" at most once a minute, the workspace's
// minimum version, and the wake.
#include "base/wakeup.hpp"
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

// On waking, the queue and the update checker are woken before the session hears of it. The update
// ask is watched as it is made: by then the queue's hold is gone and the session still sleeps (the
// probe, sent after any earlier event, would see that event carried out).
TEST_F(UpdateRuntime, AWakeWakesTheQueueThenTheUpdatesThenTheSession) {
  struct AtAsk final : base::detail::Wakeup {
    explicit AtAsk(std::function<void()> f) : f(std::move(f)) {}
    bool fire() override {
      f();
      return true;
    }
    bool waiting() const override { return true; }
    std::function<void()> f;
  };
  auto rt = start();
  Mailbox box;
  rt->connect_updates(box.handle);
  rt->command(Command::RecordNow{});  // in person: no call to come back to after the sleep
  RuntimePower power{rt};
  power.will_sleep(clock_->mono_ms());
  ASSERT_TRUE(probe_gate(rt, std::chrono::seconds(10)).session_unsettled);
  (void)queue_->hold_everything(queue::QueueHold::workspace_inactive(), "held for the wake");
  clock_->advance(5'000);

  bool asked = false;
  std::optional<queue::QueueHold> hold_at_ask;
  update::InstallGate gate_at_ask;
  ASSERT_TRUE(box.rx.arm(std::make_shared<AtAsk>([&] {
    asked = true;
    hold_at_ask = queue_->global_hold_now();
    gate_at_ask = probe_gate(rt, std::chrono::seconds(10));
  })));
  power.did_wake();
  ASSERT_TRUE(asked);
  EXPECT_FALSE(hold_at_ask.has_value()) << "the queue was woken first";
  EXPECT_TRUE(gate_at_ask.session_unsettled) << "the session had not heard of the wake yet";
  EXPECT_EQ(box.take(), std::vector<R>{R::wake});
  EXPECT_FALSE(probe_gate(rt, std::chrono::seconds(10)).session_unsettled) << "the wake finished the recording";
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::testing
