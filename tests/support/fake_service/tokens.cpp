#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::testing::fake_service {

using api::errors::ApiError;
using api::errors::ErrorCode;

namespace {
ApiError not_signed_in() { return ApiError::make(401, ErrorCode::Kind::unauthenticated, "not signed in"); }
}  // namespace

FakeTokens::FakeTokens(FakeService& service, Account account) : service_(service), account_(std::move(account)) {
  token_ = service_.issue_tokens(account_).access_token;
}

api::Result<std::string> FakeTokens::bearer() {
  std::lock_guard lock(mu_);
  ++bearer_calls_;
  if (!token_) return std::unexpected(not_signed_in());
  return *token_;
}

api::Result<std::string> FakeTokens::bearer_for(std::string_view user_id) {
  std::lock_guard lock(mu_);
  ++bearer_calls_;
  if (!token_ || user_id != account_.user.id) return std::unexpected(ApiError::other_account());
  return *token_;
}

api::Result<void> FakeTokens::refresh_after_expired(std::string_view expired_token) {
  std::lock_guard lock(mu_);
  refresh_requests_.emplace_back(expired_token);
  if (!token_) return std::unexpected(not_signed_in());
  if (*token_ != expired_token) return {};
  if (refresh_error_) return std::unexpected(*refresh_error_);
  token_ = service_.issue_tokens(account_).access_token;
  return {};
}

void FakeTokens::fail_refresh(std::optional<ApiError> error) {
  std::lock_guard lock(mu_);
  refresh_error_ = std::move(error);
}

void FakeTokens::sign_out() {
  std::lock_guard lock(mu_);
  token_.reset();
}

std::string FakeTokens::access_token() const {
  std::lock_guard lock(mu_);
  return token_.value_or("");
}

std::string FakeTokens::user_id() const { return account_.user.id; }

std::vector<std::string> FakeTokens::refresh_requests() const {
  std::lock_guard lock(mu_);
  return refresh_requests_;
}

int FakeTokens::bearer_calls() const {
  std::lock_guard lock(mu_);
  return bearer_calls_;
}

}  // namespace movrel_desktop_lib::testing::fake_service
