#pragma once
// Test access to an uploader's stop points and single steps, kept out of its public face.
#include <functional>
#include <string>
#include <utility>

#include "queue/worker/uploader.hpp"

namespace movrel_desktop_lib::queue::worker {

class UploaderPeer {
 public:
  explicit UploaderPeer(Uploader& uploader) : u_(uploader) {}

  // Called at each stop point of a pass, on the pass's thread.
  void set_probe(std::function<void(Point)> probe) { u_.probe_ = std::move(probe); }
  std::expected<void, StepError> drop_closed_meeting(const std::string& local_id) {
    return u_.drop_closed_meeting(local_id);
  }

 private:
  Uploader& u_;
};

}  // namespace movrel_desktop_lib::queue::worker
