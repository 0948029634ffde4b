#include "platform/avcapture/avcapture.hpp"

#include <stdexcept>

namespace movrel_desktop_lib::platform::avcapture {

void SimCaptureAuthorization::set_status(AuthorizationStatus status) {
  std::lock_guard lock(mu_);
  status_ = status;
}
void SimCaptureAuthorization::set_status_throws(bool throws) {
  std::lock_guard lock(mu_);
  status_throws_ = throws;
}
void SimCaptureAuthorization::set_request_throws(bool throws) {
  std::lock_guard lock(mu_);
  request_throws_ = throws;
}
void SimCaptureAuthorization::set_request_answer(std::optional<bool> answer) {
  std::lock_guard lock(mu_);
  request_answer_ = answer;
}
int SimCaptureAuthorization::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t SimCaptureAuthorization::answer_held(bool allowed) {
  std::vector<Completion> held;
  {
    std::lock_guard lock(mu_);
    held = held_;
  }
  for (auto& completion : held) completion(allowed);
  return held.size();
}

AuthorizationStatus SimCaptureAuthorization::audio_status() {
  std::lock_guard lock(mu_);
  if (status_throws_) throw std::runtime_error("simulated exception");
  return status_;
}

void SimCaptureAuthorization::request_audio_access(Completion completion) {
  std::optional<bool> answer;
  {
    std::lock_guard lock(mu_);
    ++requests_;
    if (request_throws_) throw std::runtime_error("simulated exception");
    answer = request_answer_;
    if (!answer) held_.push_back(completion);
  }
  if (answer) completion(*answer);
}

}  // namespace movrel_desktop_lib::platform::avcapture
