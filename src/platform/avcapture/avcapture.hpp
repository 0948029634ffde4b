#pragma once
// Capture authorisation for audio input: the current status and the request that shows the
// system's question. Either call may raise (the platform's calls can throw); callers catch.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace movrel_desktop_lib::platform::avcapture {

// The system's raw status values: 0 not determined, 1 restricted, 2 denied, 3 authorised.
using AuthorizationStatus = int;
inline constexpr AuthorizationStatus kNotDetermined = 0;
inline constexpr AuthorizationStatus kRestricted = 1;
inline constexpr AuthorizationStatus kDenied = 2;
inline constexpr AuthorizationStatus kAuthorized = 3;

// Called with the user's answer (true: allowed) on a thread of the system's choosing. The system
// may call it more than once.
using Completion = std::function<void(bool)>;

class CaptureAuthorization {
 public:
  virtual ~CaptureAuthorization() = default;
  virtual AuthorizationStatus audio_status() = 0;
  virtual void request_audio_access(Completion completion) = 0;
};

// A scripted authorisation. Requests are answered at once with the scripted answer, or held for
// the test to answer (as often as it likes) through answer_held().
class SimCaptureAuthorization final : public CaptureAuthorization {
 public:
  explicit SimCaptureAuthorization(AuthorizationStatus status = kAuthorized) : status_(status) {}

  void set_status(AuthorizationStatus status);
  void set_status_throws(bool throws);
  void set_request_throws(bool throws);
  // none: requests are held until answer_held().
  void set_request_answer(std::optional<bool> answer);
  // Calls every held completion with `allowed`; the completions stay held. Returns how many.
  std::size_t answer_held(bool allowed);
  int requests() const;

  AuthorizationStatus audio_status() override;
  void request_audio_access(Completion completion) override;

 private:
  mutable std::mutex mu_;
  AuthorizationStatus status_;
  bool status_throws_ = false;
  bool request_throws_ = false;
  std::optional<bool> request_answer_ = true;
  std::vector<Completion> held_;
  int requests_ = 0;
};

}  // namespace movrel_desktop_lib::platform::avcapture
