#include "runtime/account.hpp"

#include "base/log.hpp"

namespace movrel_desktop_lib::runtime::account {

using settings::prefs::LocalPrefs;
using settings::prefs::StoredAccount;

std::shared_ptr<AccountMemory> AccountMemory::load(std::filesystem::path prefs_file) {
  std::optional<StoredAccount> remembered;
  if (auto prefs = LocalPrefs::load_or_create(prefs_file)) remembered = prefs->last_account;
  return std::shared_ptr<AccountMemory>(new AccountMemory(std::move(prefs_file), std::move(remembered)));
}

std::optional<StoredAccount> AccountMemory::get() const {
  std::lock_guard lock(mu_);
  return remembered_;
}

void AccountMemory::write(std::optional<StoredAccount> account) {
  {
    std::lock_guard lock(mu_);
    remembered_ = account;
  }
  if (auto r = LocalPrefs::update_last_account(file_, std::move(account)); !r) {
    base::log::warn(kTarget, "the signed-in account could not be remembered: {}", r.error().message());
  }
}

void AccountMemory::observe(const std::optional<auth::session::Account>& live, bool forget) {
  if (live) {
    StoredAccount stored{live->user_id,      live->name,           live->email, std::string(live->locale.code()),
                         live->workspace_id, live->workspace_name, live->role,  live->device_id};
    if (get() == stored) return;
    write(std::move(stored));
    return;
  }
  if (forget && get()) write(std::nullopt);
}

std::optional<auth::session::Account> AccountMemory::effective(const std::optional<auth::session::Account>& live) const {
  if (live) return live;
  const auto stored = get();
  if (!stored) return std::nullopt;
  auth::session::Account a;
  a.user_id = stored->user_id;
  a.name = stored->name;
  a.email = stored->email;
  a.workspace_id = stored->workspace_id;
  a.workspace_name = stored->workspace_name;
  a.role = stored->role;
  a.device_id = stored->device_id;
  a.locale = locale::Locale::from_code(stored->locale);
  return a;
}

}  // namespace movrel_desktop_lib::runtime::account
