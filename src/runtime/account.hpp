#pragma once
// The last signed-in account, kept in memory and in the preferences ("lastAccount"), so the
// recorder knows whose meetings it records while the sign-in session has no live account (at
// start-up before the refresh, or offline). Erased only when the session says the user was
// signed out.
//
//   auto memory = AccountMemory::load(paths.prefs);
//   memory->observe(live, signed_out);
//   auto account = memory->effective(live);   // the live one, else the remembered one
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "auth/session.hpp"
#include "settings/prefs.hpp"

namespace movrel_desktop_lib::runtime::account {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::runtime::account";

class AccountMemory {
 public:
  // An unreadable file gives an empty memory.
  static std::shared_ptr<AccountMemory> load(std::filesystem::path prefs_file);

  std::optional<settings::prefs::StoredAccount> get() const;
  // The memory takes the new value even when storing it fails (logged).
  void write(std::optional<settings::prefs::StoredAccount> account);
  void observe(const std::optional<auth::session::Account>& live, bool forget);
  std::optional<auth::session::Account> effective(const std::optional<auth::session::Account>& live) const;

 private:
  AccountMemory(std::filesystem::path file, std::optional<settings::prefs::StoredAccount> remembered)
      : file_(std::move(file)), remembered_(std::move(remembered)) {}

  const std::filesystem::path file_;
  mutable std::mutex mu_;  // never held while the preferences are written
  std::optional<settings::prefs::StoredAccount> remembered_;  // under mu_
};

}  // namespace movrel_desktop_lib::runtime::account
