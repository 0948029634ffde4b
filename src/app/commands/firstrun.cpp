// First-run and permission commands.

// GCC 12 pairs the coroutine frame's aligned allocation with the frame's sized delete when it
// inlines the frame's destruction, and reports a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <chrono>

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/commands/facilities.hpp"
#include "app/commands/ipc.hpp"
#include "app/windows.hpp"
#include "base/log.hpp"
#include "base/async.hpp"
#include "base/thread.hpp"
#include "firstrun/audio_test.hpp"
#include "firstrun/player.hpp"
#include "firstrun/state.hpp"
#include "permissions/ask.hpp"
#include "permissions/mac.hpp"
#include "permissions/permissions.hpp"
#include "permissions/this_mac.hpp"
#include "platform/opener/opener.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::app::commands {
namespace {

using permissions::Permission;
using permissions::PermState;

constexpr auto kMicAnswerWait = std::chrono::seconds(120);

// The wire names of the permissions, in the order the rows list them.
constexpr std::array<std::pair<std::string_view, Permission>, 3> kKinds{{
    {"microphone", Permission::Microphone},
    {"system_audio", Permission::CallAudio},
    {"accessibility", Permission::Accessibility},
}};

std::expected<Permission, std::string> permission_of(std::string_view kind) {
  for (const auto& [name, permission] : kKinds) {
    if (name == kind) return permission;
  }
  return std::unexpected("unknown permission " + Json(std::string(kind)).dump());
}

// The shell's opener, for the settings panes.
class ShellOpener final : public platform::opener::Opener {
 public:
  explicit ShellOpener(shell::Shell& shell) : shell_(shell) {}
  std::expected<void, std::string> open_url(std::string_view url) override {
    auto opened = shell_.open_url(url);
    if (!opened) return std::unexpected(opened.error().message());
    return {};
  }

 private:
  shell::Shell& shell_;
};

PermState mic_state(const permissions::mac::System& system) {
  namespace av = platform::avcapture;
  if (!system.authorization) return PermState::Unknown;
  try {
    switch (system.authorization->audio_status()) {
      case av::kAuthorized: return PermState::Granted;
      case av::kNotDetermined: return PermState::NotDetermined;
      case av::kRestricted:
      case av::kDenied: return PermState::Denied;
      default: return PermState::Unknown;
    }
  } catch (const std::exception&) {
    return PermState::Unknown;
  }
}

Json state_json(PermState state) { return Json(std::string(permissions::json_name(state))); }

}  // namespace

std::expected<std::filesystem::path, std::string> chime_path(App& app) {
  auto path = app.shell->resource_path("resources/test-chime.wav");
  if (!path) return std::unexpected(path.error().message());
  return *path;
}

Answer open_first_run(App& app, const Args&) {
  hide_window(app, kTray);
  show_window(app, kFirstRun);
  return Json(nullptr);
}

base::rt::Task<Answer> finish_first_run(App& app, Args args) {
  auto call_failed = args.boolean("callFailed");
  if (!call_failed) co_return std::unexpected(std::move(call_failed.error()));
  auto job = [prefs_file = app.places.prefs_file, failed = *call_failed] {
    return settings::prefs::LocalPrefs::update_first_run_done(prefs_file, failed);
  };
  auto saved = co_await blocking(std::move(job));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return std::unexpected(saved->error().message());
  hide_window(app, kFirstRun);
  if (auto runtime = app.services.runtime) {
    runtime->set_first_run_done(true);
    runtime->changed()->notify();
  }
  co_return Json(nullptr);
}

Answer play_test_sound(App& app, const Args&) {
  auto chime = chime_path(app);
  if (!chime) {
    base::log::warn(kTarget, "the chime was not found: {}", chime.error());
    return Json(nullptr);
  }
  if (app.facilities && app.facilities->call_audio.player) {
    app.facilities->call_audio.player(*chime);
  } else {
    firstrun::CommandPlayer player;
    firstrun::spawn_player(player, *chime);
  }
  return Json(nullptr);
}

Answer macos_major(App& app, const Args&) {
  std::optional<std::string> version;
  if (app.facilities && app.facilities->os_version) version = app.facilities->os_version();
  unsigned major = 0;
  if (version) {
    const std::string_view text = *version;
    const auto first = text.substr(0, text.find('.'));
    unsigned value = 0;
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
    if (!first.empty() && ec == std::errc() && end == first.data() + first.size()) major = value;
  }
  return Json(major);
}

base::rt::Task<Answer> recheck_call_audio(App& app, Args) {
  if (!app.facilities) co_return std::unexpected(std::string(kStarting));
  auto chime = chime_path(app);
  std::optional<std::filesystem::path> sound;
  if (chime) sound = *chime;
  auto wiring = app.facilities->call_audio;
  const auto state =
      co_await permissions::mac::ask_call_audio_on_this_mac(std::move(wiring), sound, permissions::AskMode::Recheck);
  co_return state_json(state);
}

base::rt::Task<Answer> request_permission(App& app, Args args) {
  auto kind = args.string("kind");
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  auto permission = permission_of(*kind);
  if (!permission) co_return std::unexpected(std::move(permission.error()));
  if (!app.facilities) co_return std::unexpected(std::string(kStarting));
  auto facilities = app.facilities;
  const auto& system = facilities->call_audio.system;
  auto chime = chime_path(app);
  std::optional<std::filesystem::path> sound;
  if (chime) sound = *chime;

  PermState state = PermState::Unknown;
  switch (*permission) {
    case Permission::Microphone: {
      if (auto answer = permissions::mac::start_mic_request(system)) {
        auto wait = [rx = std::make_shared<base::oneshot::Receiver<bool>>(std::move(*answer))] {
          (void)rx->recv_for(kMicAnswerWait);
        };
        (void)co_await blocking(std::move(wait));
      }
      state = mic_state(system);
      break;
    }
    case Permission::CallAudio: {
      auto wiring = facilities->call_audio;
      state = co_await permissions::mac::ask_call_audio_on_this_mac(std::move(wiring), sound, permissions::AskMode::Allow);
      break;
    }
    case Permission::Accessibility: state = permissions::mac::ask_accessibility(system); break;
  }
  if (*permission != Permission::Accessibility && (state == PermState::Granted || state == PermState::Denied)) {
    front_if_shown(app, kFirstRun);
  }
  co_return state_json(state);
}

base::rt::Task<Answer> permission_states(App& app, Args) {
  auto facilities = app.facilities;
  if (!facilities) co_return Json::array();
  auto job = [facilities] {
    const auto& system = facilities->call_audio.system;
    Json rows = Json::array();
    for (const auto& [name, permission] : kKinds) {
      auto state = permissions::mac::status(system, permission);
      if (permission == Permission::CallAudio) state = permissions::call_audio_state(state);
      Json row = Json::object();
      row["permission"] = std::string(name);
      row["state"] = std::string(permissions::json_name(state));
      rows.push_back(std::move(row));
    }
    return rows;
  };
  auto rows = co_await blocking(std::move(job));
  co_return rows ? std::move(*rows) : Json::array();
}

Answer open_permission_settings(App& app, const Args& args) {
  auto kind = args.string("kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto permission = permission_of(*kind);
  if (!permission) return std::unexpected(std::move(permission.error()));
  ShellOpener opener(*app.shell);
  permissions::open_settings(opener, *permission);
  return Json(nullptr);
}

namespace {

constexpr std::uint32_t kTestSeconds = 10;

// The chime through the facilities' player, as the permission test plays it.
class FacilitiesPlayer final : public firstrun::SoundPlayer {
 public:
  explicit FacilitiesPlayer(permissions::mac::Player play) : play_(std::move(play)) {}
  std::expected<void, std::string> start(const std::filesystem::path& sound) override {
    play_(sound);
    return {};
  }

 private:
  permissions::mac::Player play_;
};

using TestReply = std::expected<firstrun::Verdicts, firstrun::TestError>;

// The body of the thread "first-run-test": the test on a single-threaded runtime of its own, so its
// 100 ms ticks do not wait behind the shared runtime's load. The program's end may shut that runtime
// down (FirstRunState::close), which ends the test unanswered.
void run_test_thread(firstrun::FirstRunState& state, std::shared_ptr<const Facilities> facilities,
                     std::shared_ptr<shell::Shell> shell, std::shared_ptr<runtime::Runtime> runtime,
                     std::filesystem::path chime, std::optional<std::string> device,
                     base::oneshot::Sender<TestReply> reply) {
  TestSources sources;
  if (facilities->capture_sources) sources = facilities->capture_sources();
  std::unique_ptr<base::rt::Runtime> own;
  try {
    own = std::make_unique<base::rt::Runtime>(base::rt::Options{.name = "first-run", .io_threads = 1});
  } catch (const std::exception& e) {
    base::log::error(kTarget, "the test could not start its timer: {}", e.what());
    (void)reply.send(firstrun::Verdicts{firstrun::TrackVerdict::NoBuffers, firstrun::TrackVerdict::NoBuffers});
    return;
  }
  if (!sources.mic || !sources.call || !state.attach(*own)) return;  // the reply closes unanswered: "failed"
  std::shared_ptr<firstrun::SoundPlayer> player = std::make_shared<firstrun::CommandPlayer>();
  if (facilities->call_audio.player) player = std::make_shared<FacilitiesPlayer>(facilities->call_audio.player);
  firstrun::Chime tone(chime, player);
  auto report = [shell](float mic, float call) { ipc::emit_levels(*shell, mic, call); };
  try {
    auto verdicts = own->block_on(firstrun::run_first_run_test(firstrun::recorder_link(runtime), *sources.mic,
                                                               *sources.call, device, tone, kTestSeconds, report,
                                                               facilities->test_timer));
    (void)reply.send(std::move(verdicts));
  } catch (const std::exception& e) {
    if (state.closed()) {
      base::log::info(kTarget, "the first-run test ended with the program");
    } else {
      base::log::error(kTarget, "the first-run test failed: {}", e.what());  // the reply closes: "failed"
    }
  }
  state.detach();
}

base::rt::Task<Answer> test_once(App& app) {
  auto runtime = app.services.runtime;
  if (!runtime || !app.facilities) co_return std::unexpected(std::string(kStarting));
  auto chime = chime_path(app);
  if (!chime) co_return std::unexpected(std::move(chime.error()));
  std::optional<std::string> device;
  if (auto prefs = settings::prefs::LocalPrefs::load_or_create(app.places.prefs_file)) device = prefs->mic_device_id;

  auto [tx, rx] = base::oneshot::channel<TestReply>();
  const auto state = app.services.first_run;
  if (!state->begin_thread()) co_return std::unexpected(std::string("failed"));  // the program is ending
  try {
    auto sender = std::make_shared<base::oneshot::Sender<TestReply>>(std::move(tx));
    auto thread = base::spawn_named("first-run-test", [state, facilities = app.facilities, shell = app.shell,
                                                       runtime, chime = *chime, device, sender] {
      run_test_thread(*state, facilities, shell, runtime, chime, device, std::move(*sender));
      state->end_thread();
    });
    // Not joined: the program's end waits for it through the state instead.
    thread.detach();
  } catch (const std::system_error& e) {
    state->end_thread();
    co_return std::unexpected(std::string(e.code().message()));
  }
  auto reply = co_await base::recv_async(rx);
  if (!reply) co_return std::unexpected(std::string("failed"));
  if (!*reply) co_return std::unexpected(reply->error().message());
  const auto [mic, call] = **reply;
  if (call == firstrun::TrackVerdict::Working) permissions::ASK_FLAGS.proven_by_hearing.store(1);
  if (call == firstrun::TrackVerdict::ZerosFromStart) permissions::ASK_FLAGS.proven_by_hearing.store(0);
  Json answer = Json::object();
  answer["mic"] = std::string(firstrun::verdict_text(mic));
  answer["call"] = std::string(firstrun::verdict_text(call));
  co_return answer;
}

}  // namespace

base::rt::Task<Answer> first_run_test(App& app, Args args) {
  auto state = app.services.first_run;
  if (!state) co_return std::unexpected(args.no_service("state"));
  // The swap is what makes a second test answer "busy"; the running one keeps the flag.
  if (state->running.exchange(true)) co_return std::unexpected(std::string("busy"));
  Answer answer;
  try {
    answer = co_await test_once(app);
  } catch (const std::exception& e) {
    answer = std::unexpected(failure_text(e));
  }
  state->running.store(false);
  co_return answer;
}

}  // namespace app::commands
