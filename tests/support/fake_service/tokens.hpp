#pragma once
// A stand-in for the signed-in session's token handle, backed by a FakeService: it holds the
// account's current access token and refreshes it through the fake (one refresh for any number
// of callers that saw the same token expire, as the session does).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/device_api.hpp"
#include "support/fake_service/fake_service.hpp"

namespace movrel_desktop_lib::testing::fake_service {

class FakeTokens final : public api::TokenSource {
 public:
  // Signs `account` in at the fake at once.
  explicit FakeTokens(FakeService& service, Account account = {});

  api::Result<std::string> bearer() override;
  api::Result<std::string> bearer_for(std::string_view user_id) override;
  api::Result<void> refresh_after_expired(std::string_view expired_token) override;

  // Later refreshes fail with this error (none: they succeed again).
  void fail_refresh(std::optional<api::errors::ApiError> error);
  void sign_out();  // bearer() then answers 401 unauthenticated "not signed in"

  std::string access_token() const;
  std::string user_id() const;
  // The expired tokens that refresh_after_expired was asked about, in order.
  std::vector<std::string> refresh_requests() const;
  int bearer_calls() const;

 private:
  FakeService& service_;
  Account account_;
  mutable std::mutex mu_;
  std::optional<std::string> token_;
  std::optional<api::errors::ApiError> refresh_error_;
  std::vector<std::string> refresh_requests_;
  int bearer_calls_ = 0;
};

}  // namespace movrel_desktop_lib::testing::fake_service
