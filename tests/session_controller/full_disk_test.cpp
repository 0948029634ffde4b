// A disk that fills during a recording and is freed later, while the program runs on: what the
// queue refused goes in once there is room, without a restart.
#include <set>

#include "session_controller/rig.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

class FullDisk : public Rig {
 protected:
  // The journal refuses every write, as it does on a full disk.
  void fill_journal() {
    std::string sql;
    for (const char* table : {"meetings", "pieces"})
      for (const char* op : {"INSERT", "UPDATE"})
        sql += fmt::format("CREATE TEMP TRIGGER full_{0}_{1} BEFORE {1} ON main.{0} BEGIN "
                           "SELECT RAISE(ABORT, 'database or disk is full'); END;",
                           table, op);
    ASSERT_TRUE(queue_->read([&](queue::db::Database& c) { return c.exec(sql.c_str()); }));
  }
  void free_journal() {
    std::string sql;
    for (const char* table : {"meetings", "pieces"})
      for (const char* op : {"INSERT", "UPDATE"}) sql += fmt::format("DROP TRIGGER temp.full_{}_{};", table, op);
    ASSERT_TRUE(queue_->read([&](queue::db::Database& c) { return c.exec(sql.c_str()); }));
  }
  void tick_after(std::uint64_t ms) {
    clock_->advance(ms);
    ctrl_->tick();
  }
  // Every piece file in the meeting's folder, as (track, name).
  std::set<std::pair<std::string, std::string>> files_on_disk(const std::string& id) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto t : pieces::kTracks) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(root_ / id / pieces::track_str(t), ec))
        out.emplace(std::string(pieces::track_str(t)), f.path().filename().string());
    }
    return out;
  }
};

TEST_F(FullDisk, WhatTheQueueRefusedIsQueuedOnceThereIsRoomAgain) {
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  ASSERT_NE(ctrl_->session().held(), nullptr);
  const std::string id = ctrl_->session().held()->facts.local_id;
  feed(0, 3'000);

  fill_journal();
  set_free(1'000);
  feed(3'000, 6'000);
  to_offset(6'000);
  ctrl_->handle(SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
  ASSERT_EQ(ctrl_->session().held(), nullptr);
  tick_after(5'000);
  ASSERT_TRUE(row(id));
  EXPECT_FALSE(row(id)->finish_body) << "the full journal took the finish";
  EXPECT_TRUE(fs::exists(root_ / id / "facts.json"));

  free_journal();
  tick_after(5'000);  // still short of room on the disk
  EXPECT_FALSE(row(id)->finish_body);
  set_free(std::nullopt);
  tick_after(5'000);

  const auto meeting = row(id);
  ASSERT_TRUE(meeting);
  EXPECT_TRUE(meeting->finish_body) << "the finish is queued";
  EXPECT_EQ(meeting->state, queue::db::MeetingState::Closed);
  EXPECT_FALSE(fs::exists(root_ / id / "facts.json"));
  std::set<std::pair<std::string, std::string>> queued;
  for (const auto& p : queue_->pieces(id))
    queued.emplace(std::string(pieces::track_str(p.track)), fs::path(p.path).filename().string());
  EXPECT_EQ(queued, files_on_disk(id)) << "every piece on disk is queued";
  EXPECT_EQ(queued.size(), 2u);
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
