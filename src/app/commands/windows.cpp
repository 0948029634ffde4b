// Window, appearance and local preference commands.
#include <cmath>

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/commands/facilities.hpp"
#include "app/commands/ipc.hpp"
#include "app/windows.hpp"
#include "badge/badge.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "shell/shell.hpp"
#include "tray/popover.hpp"
#include "tray/recent.hpp"

namespace movrel_desktop_lib {
namespace ipc {

std::optional<url::Url> website_url(const url::Url& base, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.size() > 1 && path.starts_with("//")) return std::nullopt;
  if (path.find('\\') != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  auto page = base.join(path);
  if (!page || page->host() != base.host() || page->scheme() != base.scheme()) return std::nullopt;
  return *page;
}

}  // namespace ipc

namespace app::commands {

namespace {

using FitFn = void (*)(const App&, double);

// A height that is not finite is ignored: the page measured nothing usable.
Answer fit(App& app, const Args& args, FitFn fit_window) {
  auto height = args.number("height");
  if (!height) return std::unexpected(std::move(height.error()));
  if (std::isfinite(*height)) fit_window(app, *height);
  return Json(nullptr);
}

std::optional<settings::prefs::Appearance> appearance_of(std::string_view text) {
  using settings::prefs::Appearance;
  if (text == "system") return Appearance::System;
  if (text == "light") return Appearance::Light;
  if (text == "dark") return Appearance::Dark;
  return std::nullopt;
}

}  // namespace

Answer fit_tray(App& app, const Args& args) { return fit(app, args, tray::fit_popover); }
Answer fit_ask(App& app, const Args& args) { return fit(app, args, app::fit_ask); }
Answer fit_badge(App& app, const Args& args) { return fit(app, args, badge::fit_badge); }

Answer hide_tray(App& app, const Args&) {
  hide_window(app, kTray);
  return Json(nullptr);
}

Answer open_settings(App& app, const Args&) {
  show_window(app, kSettings);
  return Json(nullptr);
}

Answer open_sign_in(App& app, const Args&) {
  hide_window(app, kTray);
  show_window(app, kSignIn);
  return Json(nullptr);
}

Answer open_website(App& app, const Args& args) {
  auto path = args.string("path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto page = ipc::website_url(app.website, *path);
  if (!page) return std::unexpected(std::string("not a page of the website"));
  ipc::open_in_browser(*app.shell, page->href());
  // The notes the user has just opened are no longer news for the popover.
  if (auto runtime = app.services.runtime) {
    const auto& recent = runtime->recent();
    if (auto ready = recent ? recent->notes_ready() : std::nullopt; ready && *path == "/meetings/" + ready->meeting_id) {
      recent->dismiss();
      runtime->changed()->notify();
    }
  }
  hide_window(app, kTray);
  return Json(nullptr);
}

Answer set_badge_visible(App& app, const Args& args) {
  auto visible = args.boolean("visible");
  if (!visible) return std::unexpected(std::move(visible.error()));
  if (!app.services.runtime) return std::unexpected(std::string(kStarting));
  app.services.runtime->set_badge_visible(*visible);
  if (auto saved = settings::prefs::LocalPrefs::update_badge_visible(app.places.prefs_file, *visible); !saved) {
    base::log::warn(kTarget, "the badge choice could not be saved: {}", saved.error().message());
  }
  return Json(nullptr);
}

base::rt::Task<Answer> set_appearance(App& app, Args args) {
  auto text = args.string("appearance");
  if (!text) co_return std::unexpected(std::move(text.error()));
  const auto appearance = appearance_of(*text);
  if (!appearance) co_return std::unexpected(std::string("unknown_appearance"));
  auto job = [prefs_file = app.places.prefs_file, appearance] {
    return settings::prefs::LocalPrefs::update_appearance(prefs_file, *appearance);
  };
  auto saved = co_await blocking(std::move(job));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(saved->error().message());
  apply_appearance(app, *appearance);
  co_return Json(nullptr);
}

base::rt::Task<Answer> get_appearance(App& app, Args) {
  auto job = [prefs_file = app.places.prefs_file] {
    auto prefs = settings::prefs::LocalPrefs::load_or_create(prefs_file);
    return prefs ? prefs->appearance : settings::prefs::Appearance::System;
  };
  auto read = co_await blocking(std::move(job));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return Json(std::string(settings::prefs::appearance_name(*read)));
}

base::rt::Task<Answer> set_start_at_sign_in(App& app, Args args) {
  auto on = args.boolean("on");
  if (!on) co_return std::unexpected(std::move(on.error()));
  if (!app.facilities) co_return std::unexpected(std::string(kStarting));
  auto facilities = app.facilities;
  auto shell = app.shell;
  auto job = [facilities, shell, prefs_file = app.places.prefs_file, on = *on]() -> Answer {
    auto changed = on ? shell->enable_autostart() : shell->disable_autostart();
    if (!changed) return std::unexpected(changed.error().message());
    std::optional<std::string> program;
    if (on && facilities->current_exe) program = facilities->current_exe();
    auto saved = settings::prefs::LocalPrefs::update(prefs_file, [&](settings::prefs::LocalPrefs& prefs) {
      prefs.start_at_sign_in = on;
      prefs.autostart_path = program;
    });
    if (!saved) return std::unexpected(saved.error().message());
    return Json(nullptr);
  };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(*done);
}

base::rt::Task<Answer> set_mic_device(App& app, Args args) {
  auto id = args.optional_string("deviceId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (!app.facilities) co_return std::unexpected(std::string(kStarting));
  auto facilities = app.facilities;
  auto job = [facilities, prefs_file = app.places.prefs_file, id = *id]() -> std::optional<std::string> {
    if (id) {
      std::vector<capture::InputDevice> devices;
      if (facilities->microphones) devices = facilities->microphones();
      const bool known = std::ranges::any_of(devices, [&](const auto& d) { return d.id == *id; });
      if (!known) return "not_found";
    }
    if (auto saved = settings::prefs::LocalPrefs::update_mic_device(prefs_file, id); !saved) {
      return saved.error().message();
    }
    return std::nullopt;
  };
  auto done = co_await blocking(std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (*done) co_return std::unexpected(std::move(**done));
  if (!app.services.runtime) co_return std::unexpected(std::string(kStarting));
  app.services.runtime->send(runtime::Msg::SetMicDevice{*id});
  co_return Json(nullptr);
}

}  // namespace app::commands
}  // namespace movrel_desktop_lib
