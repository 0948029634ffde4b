// A journal damaged between two runs: the queue starts afresh, and the meeting whose facts and
// pieces are on disk is entered again, so nothing on disk is lost and the recording goes on.
#include <set>

#include "session_controller/rig.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

class DamagedJournal : public Rig {};

TEST_F(DamagedJournal, TheMeetingOnDiskIsEnteredAgainAndItsRecordingGoesOn) {
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  const std::string id = ctrl_->session().held()->facts.local_id;
  feed(0, 4'000);
  ctrl_->abort();  // the process dies
  ctrl_.reset();
  queue_.reset();
  std::string garbage(16'384, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(dir_ / "queue.sqlite3", std::ios::binary | std::ios::trunc) << garbage;

  clock_->advance(20'000);
  auto reopened = queue::UploadQueue::open(dir_ / "queue.sqlite3", root_, nullptr, clock_, "u1");
  ASSERT_TRUE(reopened) << reopened.error().message();
  queue_ = *reopened;
  build();
  ctrl_->launch();

  const auto info = queue_->meeting_info(id);
  ASSERT_TRUE(info) << "the meeting is in the fresh journal";
  std::set<std::pair<pieces::Track, std::string>> on_disk, queued;
  for (const auto t : pieces::kTracks)
    for (const auto& f : fs::directory_iterator(root_ / id / pieces::track_str(t))) on_disk.emplace(t, f.path().string());
  for (const auto& p : queue_->pieces(id)) queued.emplace(p.track, p.path);
  EXPECT_FALSE(on_disk.empty());
  EXPECT_EQ(queued, on_disk) << "every piece on disk is queued again";

  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_EQ(ctrl_->session().held()->facts.local_id, id) << "the same meeting goes on";
  EXPECT_TRUE(ctrl_->capturing());
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
