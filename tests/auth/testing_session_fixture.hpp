#pragma once
// A session over the fake service, a secret store in memory and a fake clock.
#include <memory>
#include <string>

#include "auth/session.hpp"
#include "endpoints/endpoints.hpp"
#include "platform/secret/secret.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"

namespace movrel_desktop_lib::auth::testing {

inline constexpr std::string_view kInstallId = "install-1";

struct SessionRig {
  movrel_desktop_lib::testing::fake_service::FakeService fake;
  std::shared_ptr<platform::secret::MemoryStore> secrets = std::make_shared<platform::secret::MemoryStore>();
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  std::shared_ptr<session::AuthSession> session = session::AuthSession::build(
      *url::parse(fake.base_url()), "1.2.3", std::make_shared<keychain::KeychainStore>(secrets), clock,
      std::string(kInstallId), device::DeviceDescriptor{"Test Mac", "14.1.0", "1.2.3", api::types::Platform::Mac});

  std::optional<std::string> stored_refresh() const {
    return secrets->item(keychain::kService, "refresh:" + std::string(kInstallId));
  }

  // Signs the default account in as a finished browser sign-in leaves it.
  api::types::TokenResponse sign_in(std::uint32_t expires_in = 3600) {
    auto answer = fake.issue_tokens();
    answer.expires_in = expires_in;
    (void)secrets->store(keychain::kService, "refresh:" + std::string(kInstallId), answer.refresh_token);
    session->install(answer, true);
    return answer;
  }

  std::size_t token_calls() const {
    return fake.requests(movrel_desktop_lib::testing::fake_service::Route::Token).size();
  }
};

}  // namespace movrel_desktop_lib::auth::testing
