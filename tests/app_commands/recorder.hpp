#pragma once
// A recording runtime over the real upload queue, a fake clock and scripted capture sources, for
// the commands that reach the recorder.
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "queue/handle/upload_queue.hpp"
#include "runtime/runtime.hpp"
#include "support/capture/fake_sources.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::app::testing {

struct NoUi final : session::controller::SessionUi {
  void show_ask(const detect::rules::DetectedCall&) override {}
  void hide_ask() override {}
};

struct Recorder {
  explicit Recorder(const std::filesystem::path& dir) {
    auto opened = queue::UploadQueue::open(dir / "queue.sqlite3", dir / "recordings", nullptr, clock, "u1");
    if (opened) queue = *opened;
  }

  std::shared_ptr<runtime::Runtime> start() {
    auto env = session::meta::SessionEnv::this_computer("1.0.8");
    env.account_user_id = "u1";
    session::machine::Session s(env, [this] { return fmt::format("meeting-{}", ++ids); });
    s.mode = api::types::RecordMode::Auto;
    session::controller::ControllerParts parts{std::move(s),
                                               queue->recordings_root(),
                                               std::nullopt,
                                               clock,
                                               queue,
                                               std::make_unique<movrel_desktop_lib::testing::FakeMicSource>(),
                                               std::make_unique<movrel_desktop_lib::testing::FakeCallSource>(),
                                               {},
                                               std::make_unique<NoUi>()};
    runtime::RuntimeParts p{std::move(parts), "1.0.8", queue, nullptr, clock};
    p.account = [] {
      auth::session::Account a;
      a.user_id = "u1";
      return std::optional(a);
    };
    p.signed_out_remotely = [] { return false; };
    p.signed_in = [] { return true; };
    p.free_disk = [] { return std::optional<std::uint64_t>(10'000'000'000); };
    return runtime::Runtime::start(std::move(p));
  }

  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock =
      std::make_shared<movrel_desktop_lib::testing::FakeClock>();
  std::shared_ptr<queue::UploadQueue> queue;
  int ids = 0;
};

}  // namespace movrel_desktop_lib::app::testing
