#include "settings/prefs.hpp"


#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace movrel_desktop_lib::settings::prefs {

namespace json = base::json;

std::mutex WRITE;

namespace {

constexpr std::string_view kTarget = "movrel_desktop_lib::settings::prefs";

template <class T>
std::unexpected<IoError> io_error(const T& ec) {
  return std::unexpected(IoError{ec});
}

json::Value optional_string(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

}  // namespace

SeenApp SeenApp::from_json(const json::Value& v) {
  json::Object o(v, "struct SeenApp");
  return SeenApp{o.req<std::string>("appId"), o.req<std::string>("name")};
}

StoredAccount StoredAccount::from_json(const json::Value& v) {
  json::Object o(v, "struct StoredAccount");
  StoredAccount a;
  a.user_id = o.req<std::string>("userId");
  a.name = o.req<std::string>("name");
  a.email = o.req<std::string>("email");
  a.locale = o.req<std::string>("locale");
  a.workspace_id = o.req<std::string>("workspaceId");
  a.workspace_name = o.req<std::string>("workspaceName");
  a.role = o.req<std::string>("role");
  a.device_id = o.req<std::string>("deviceId");
  return a;
}

CachedSettings CachedSettings::from_json(const json::Value& v) {
  json::Object o(v, "struct CachedSettings");
  return CachedSettings{o.req<std::string>("userId"), o.req<api::types::ServerSettings>("settings")};
}

std::string_view appearance_name(Appearance a) {
  switch (a) {
    case Appearance::Light: return "light";
    case Appearance::Dark: return "dark";
    case Appearance::System: break;
  }
  return "system";
}

Appearance appearance_or_default(const json::Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "light") return Appearance::Light;
    if (s == "dark") return Appearance::Dark;
  }
  return Appearance::System;
}

json::Value LocalPrefs::to_json() const {
  json::Value v = json::Value::object();
  v["installId"] = install_id;
  v["micDeviceId"] = optional_string(mic_device_id);
  v["startAtSignIn"] = start_at_sign_in;
  v["autostartPath"] = optional_string(autostart_path);
  v["badgeVisible"] = badge_visible;
  v["badgePosition"] =
      badge_position ? json::Value::array({(*badge_position)[0], (*badge_position)[1]}) : json::Value(nullptr);
  json::Value seen = json::Value::array();
  for (const auto& app : seen_apps) {
    json::Value entry = json::Value::object();
    entry["appId"] = app.app_id;
    entry["name"] = app.name;
    seen.push_back(std::move(entry));
  }
  v["seenApps"] = std::move(seen);
  v["firstRunDone"] = first_run_done;
  v["callAudioFailed"] = call_audio_failed;
  if (last_account) {
    json::Value a = json::Value::object();
    a["userId"] = last_account->user_id;
    a["name"] = last_account->name;
    a["email"] = last_account->email;
    a["locale"] = last_account->locale;
    a["workspaceId"] = last_account->workspace_id;
    a["workspaceName"] = last_account->workspace_name;
    a["role"] = last_account->role;
    a["deviceId"] = last_account->device_id;
    v["lastAccount"] = std::move(a);
  } else {
    v["lastAccount"] = nullptr;
  }
  if (last_settings) {
    json::Value s = json::Value::object();
    s["userId"] = last_settings->user_id;
    s["settings"] = last_settings->settings.to_json();
    v["lastSettings"] = std::move(s);
  } else {
    v["lastSettings"] = nullptr;
  }
  v["appearance"] = appearance_name(appearance);
  return v;
}

LocalPrefs LocalPrefs::from_json(const json::Value& v) {
  json::Object o(v, "struct LocalPrefs");
  LocalPrefs p;
  p.install_id = o.or_default<std::string>("installId", "");
  p.mic_device_id = o.opt<std::string>("micDeviceId");
  p.start_at_sign_in = o.or_default<bool>("startAtSignIn", true);
  p.autostart_path = o.opt<std::string>("autostartPath");
  p.badge_visible = o.or_default<bool>("badgeVisible", false);
  if (auto pos = o.opt<std::vector<std::int32_t>>("badgePosition")) {
    if (pos->size() != 2) throw json::ReadError(fmt::format("invalid length {}, expected a tuple of size 2", pos->size()));
    p.badge_position = std::array<std::int32_t, 2>{(*pos)[0], (*pos)[1]};
  }
  p.seen_apps = o.or_default<std::vector<SeenApp>>("seenApps", {});
  p.first_run_done = o.or_default<bool>("firstRunDone", false);
  p.call_audio_failed = o.or_default<bool>("callAudioFailed", false);
  p.last_account = o.opt<StoredAccount>("lastAccount");
  p.last_settings = o.opt<CachedSettings>("lastSettings");
  if (const auto* a = o.find("appearance")) p.appearance = appearance_or_default(*a);
  return p;
}

std::string to_text(const LocalPrefs& prefs) {
  // A string that is not UTF-8 (only possible from a caller, never from a read file) is written with
  // replacement characters rather than failing the save.
  return prefs.to_json().dump(2, ' ', false, json::Value::error_handler_t::replace);
}

std::string set_aside_name(std::chrono::system_clock::time_point now) {
  return base::fs::set_aside_name("prefs.json", now);
}

Result<LocalPrefs> LocalPrefs::load_or_create(const std::filesystem::path& path) {
  std::lock_guard lock(WRITE);
  return load_or_create_locked(path);
}

Result<LocalPrefs> LocalPrefs::load_or_create_locked(const std::filesystem::path& path) {
  auto bytes = base::fs::read_all(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return create(path);
    return io_error(bytes.error());
  }
  auto parsed = json::read(*bytes, [](const json::Value& v) { return LocalPrefs::from_json(v); });
  if (!parsed) {
    const std::string name = set_aside_name(std::chrono::system_clock::now());
    std::error_code ec;
    std::filesystem::rename(path, path.parent_path() / name, ec);
    if (ec) {
      base::log::error(kTarget, "prefs.json could not be read and could not be set aside: {}", ec.message());
      return io_error(ec);
    }
    base::log::error(kTarget, "prefs.json could not be read; set aside as {}, started again", name);
    return create(path);
  }
  if (base::text::trim(parsed->install_id).empty()) {
    parsed->install_id = base::uuid_v4();
    if (auto saved = save(*parsed, path); !saved) return std::unexpected(saved.error());
  }
  return std::move(*parsed);
}

Result<LocalPrefs> LocalPrefs::create(const std::filesystem::path& path) {
  LocalPrefs p;
  p.install_id = base::uuid_v4();
  if (auto saved = save(p, path); !saved) return std::unexpected(saved.error());
  return p;
}

Result<void> LocalPrefs::save(const LocalPrefs& prefs, const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = base::fs::create_dirs(path.parent_path(), 0777); !made) return io_error(made.error());
  }
  if (auto written = base::fs::write_atomic(path, to_text(prefs), {.sync_file = true, .sync_dir = false, .fixed_temp = true}); !written) {
    return io_error(written.error());
  }
  return {};
}

Result<void> LocalPrefs::update(const std::filesystem::path& path, const std::function<void(LocalPrefs&)>& change) {
  std::lock_guard lock(WRITE);
  auto loaded = load_or_create_locked(path);
  if (!loaded) return std::unexpected(loaded.error());
  change(*loaded);
  return save(*loaded, path);
}

Result<void> LocalPrefs::update_badge_position(const std::filesystem::path& path, std::int32_t x, std::int32_t y) {
  return update(path, [&](LocalPrefs& p) { p.badge_position = std::array<std::int32_t, 2>{x, y}; });
}

Result<void> LocalPrefs::update_cached_settings(const std::filesystem::path& path, std::string user_id,
                                                api::types::ServerSettings settings) {
  return update(path, [&](LocalPrefs& p) { p.last_settings = CachedSettings{std::move(user_id), std::move(settings)}; });
}

Result<void> LocalPrefs::update_appearance(const std::filesystem::path& path, Appearance appearance) {
  return update(path, [&](LocalPrefs& p) { p.appearance = appearance; });
}

Result<void> LocalPrefs::update_mic_device(const std::filesystem::path& path, std::optional<std::string> device_id) {
  return update(path, [&](LocalPrefs& p) { p.mic_device_id = std::move(device_id); });
}

Result<void> LocalPrefs::update_first_run_done(const std::filesystem::path& path, bool call_audio_failed) {
  return update(path, [&](LocalPrefs& p) {
    p.first_run_done = true;
    p.call_audio_failed = call_audio_failed;
  });
}

Result<void> LocalPrefs::update_start_at_sign_in(const std::filesystem::path& path, bool on) {
  std::optional<std::string> program;
  if (on) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) program = exe.string();
  }
  return update(path, [&](LocalPrefs& p) {
    p.start_at_sign_in = on;
    p.autostart_path = std::move(program);
  });
}

Result<void> LocalPrefs::update_seen_apps(const std::filesystem::path& path, std::vector<SeenApp> apps) {
  return update(path, [&](LocalPrefs& p) { p.seen_apps = std::move(apps); });
}

Result<void> LocalPrefs::update_last_account(const std::filesystem::path& path, std::optional<StoredAccount> account) {
  return update(path, [&](LocalPrefs& p) { p.last_account = std::move(account); });
}

Result<void> LocalPrefs::update_autostart_path(const std::filesystem::path& path, std::optional<std::string> program) {
  return update(path, [&](LocalPrefs& p) { p.autostart_path = std::move(program); });
}

Result<void> LocalPrefs::update_badge_visible(const std::filesystem::path& path, bool visible) {
  return update(path, [&](LocalPrefs& p) { p.badge_visible = visible; });
}

}  // namespace movrel_desktop_lib::settings::prefs
