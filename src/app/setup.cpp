#include "app/setup.hpp"

#include <filesystem>
#include <stdexcept>

#include "app/commands/facilities.hpp"
#include "app/emitter.hpp"
#include "app/exit.hpp"
#include "app/resume.hpp"
#include "app/windows.hpp"
#include "badge/badge.hpp"
#include "app/poke.hpp"
#include "app/tasks.hpp"
#include "auth/device.hpp"
#include "auth/keychain.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "capture/call/source.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "clock/clock.hpp"
#include "detect/mac/scenario.hpp"
#include "endpoints/endpoints.hpp"
#include "firstrun/state.hpp"
#include "mute/off_thread.hpp"
#include "mute/provider.hpp"
#include "permissions/permissions.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/accessibility/element.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "platform/power/source.hpp"
#include "platform/secret/secret.hpp"
#include "power/power.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/loop.hpp"
#include "runtime/account.hpp"
#include "runtime/runtime.hpp"
#include "session/machine.hpp"
#include "session/meta.hpp"
#include "settings/prefs.hpp"
#include "settings/seen.hpp"
#include "settings/sync/sync.hpp"
#include "shell/shell.hpp"
#include "capture/mic/inputs.hpp"
#include "locale/locale.hpp"
#include "platform/speech/speech.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "permissions/mac.hpp"
#include "permissions/this_mac.hpp"
#include "queue/space.hpp"
#include "transcribe/check/check.hpp"
#include "transcribe/coreml/engine.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/found/fs.hpp"
#include "transcribe/found/places.hpp"
#include "transcribe/gate/gate.hpp"
#include "transcribe/hub/commands.hpp"
#include "transcribe/hub/transcriber.hpp"
#include "transcribe/model/catalogue.hpp"
#include "transcribe/timeline/timeline.hpp"
#include "tray/popover.hpp"
#include "tray/recent.hpp"
#include "tray/visual.hpp"
#include "update/install_gate.hpp"
#include "update/schedule.hpp"

namespace movrel_desktop_lib::app {
namespace {

constexpr std::string_view kSetupTarget = "movrel_desktop_lib::app::setup";
constexpr const char* kWindows[] = {"tray", "sign-in", "first-run", "settings", "ask", "badge"};

using settings::prefs::LocalPrefs;

std::optional<LocalPrefs> read_prefs(const App& app) {
  auto prefs = LocalPrefs::load_or_create(app.places.prefs_file);
  if (!prefs) return std::nullopt;
  return std::move(*prefs);
}

// The two lists of update kinds are in the same order.
tray::snapshot::UpdateState snapshot_update(const update::UpdateState& state) {
  using Kind = tray::snapshot::UpdateKind;
  static constexpr Kind kKinds[] = {Kind::UpToDate,    Kind::Checking,       Kind::CheckFailed, Kind::UpdatesOff,
                                    Kind::Downloading, Kind::ReadyAfterCall, Kind::Installing,  Kind::Failed};
  return tray::snapshot::UpdateState{kKinds[static_cast<std::size_t>(state.kind)], state.version};
}

// One line per service as start-up sets it up, so the log shows the order and what was left out.
void step(std::string_view service) { base::log::info(kSetupTarget, "start-up: {}", service); }

// Without the upload queue nothing is recorded: the tray shows it as a problem, and an open window
// hears of it, rather than the log alone knowing.
void show_recorder_down(const App& app, const Platform& platform, auth::session::AuthSession& session) {
  tray::snapshot::SnapshotInputs in;
  in.app_version = platform.app_version;
  in.attention = {tray::snapshot::Attention::RecorderDown};
  in.account = session.account();
  in.locale = locale::system_locale();
  const auto snap = tray::snapshot::build_snapshot(in);
  tray::apply_visual(app, tray::visual::tray_visual(snap));
  (void)app.shell->emit("snapshot", tray::snapshot::to_json(snap));
}

base::rt::Task<void> delayed_launch_task(App& app) {
  const bool autostarted = started_by_login_item();
  // The decision comes a moment later; the page it would show need not wait for it.
  prepare_launch(app, autostarted);
  co_await base::rt::sleep_for(kLaunchDelay);
  base::log::info(kSetupTarget, "launch decision (login item start: {})", autostarted);
  show_launch(app, autostarted, false);
}

}  // namespace

Platform Platform::this_computer(const url::Url& website) {
  Platform p;
  p.secrets = std::make_shared<platform::secret::LibsecretBackend>();
  p.power = platform::power::logind_source();
  p.clock = clock::system_clock();
  const auto scenario = platform::coreaudio::scenario_from_env();
  p.audio = platform::coreaudio::world_from(scenario, p.clock);
  if (scenario) {
    try {
      p.detection_world = std::make_shared<detect::mac::live::SamplerDeps>(
          detect::mac::live::scenario_deps(scenario->body, p.audio, p.clock));
    } catch (const std::invalid_argument& e) {
      base::log::warn(kSetupTarget, "simulated world {}: detection reads this computer: {}", scenario->path, e.what());
    }
  }
  p.api_base = endpoints::api_from(website);
  p.app_version = MOVREL_APP_VERSION;
  return p;
}

std::shared_ptr<auth::session::AuthSession> build_session(App& app, const Platform& platform) {
  std::string install_id;
  if (auto prefs = LocalPrefs::load_or_create(app.places.prefs_file)) {
    install_id = prefs->install_id;
  } else {
    base::log::error(kSetupTarget, "prefs.json could not be used: {}", prefs.error().message());
    install_id = base::uuid_v4();  // for this run only; nothing is saved
  }
  return auth::session::AuthSession::build(platform.api_base, platform.app_version,
                                           std::make_shared<auth::keychain::KeychainStore>(platform.secrets),
                                           platform.clock, std::move(install_id),
                                           auth::device::DeviceDescriptor::this_computer(platform.app_version));
}

std::shared_ptr<queue::UploadQueue> start_queue(App& app, const Platform& platform,
                                                const std::shared_ptr<auth::session::AuthSession>& session) {
  const auto live = session->account();
  auto opened = queue::UploadQueue::open(app.places.queue_db, app.places.queue_dir, session->api(), platform.clock,
                                         live ? std::optional(live->user_id) : std::nullopt);
  if (!opened) {
    base::log::error(kSetupTarget, "the upload queue could not start: {}", opened.error().message());
    return nullptr;
  }
  auto queue = *opened;
  app.services.queue = queue;
  queue::worker::AccountSource account = [session]() -> std::optional<queue::QueueAccount> {
    auto a = session->account();
    if (!a) return std::nullopt;
    return queue::QueueAccount{a->user_id, a->email};
  };
  (void)app.tasks->spawn(queue::worker::drive(queue, std::move(account)), "upload-worker");
  return queue;
}

std::shared_ptr<transcribe::Transcriber> start_transcriber(App& app, const Platform& platform,
                                                          const std::shared_ptr<auth::session::AuthSession>& session,
                                                          const std::shared_ptr<queue::UploadQueue>& queue) {
  namespace tr = transcribe;
  const char* home_env = std::getenv("HOME");
  const std::filesystem::path home = home_env ? home_env : "";
  const auto folder = app.places.data_dir / "transcribe";
  auto finder = std::make_shared<tr::found::Finder>(std::make_shared<tr::found::fs::RealFs>(),
                                                    tr::found::places::Env::this_computer(home),
                                                    tr::found::places::places(), tr::model::kCatalogue);
  finder->set_own_models(folder / "models");
  std::optional<std::filesystem::path> sample;
  if (auto found = app.shell->resource_path("resources/speed-sample.ogg")) sample = *found;

  tr::Deps deps;
  deps.folder = folder;
  deps.download_url = std::string(tr::model::kDownload.address);
  deps.finder = std::move(finder);
  deps.gate = tr::gate::this_computer();
  deps.clock = platform.clock;
  deps.file_engines = tr::coreml::model_file_factory();
  deps.sample = [sample]() -> std::expected<std::vector<float>, std::string> {
    if (!sample) return std::unexpected(std::string("the speed sample is not in the bundle"));
    return tr::read_sample(*sample);
  };
  deps.api = session->api();
  deps.lookup = queue;
  deps.free_disk = [](const std::filesystem::path& path) { return queue::space::free_disk_bytes(path); };
  const auto coreml_work = folder / "coreml";
  deps.speak = [coreml_work](std::string_view text, api::types::Language language) {
    platform::speech::Espeak voice;
    return tr::check::system_speech(text, language, coreml_work, voice);
  };
  if (const char* helper = std::getenv("MOVREL_COREML_HELPER")) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(helper, ec)) deps.coreml = tr::coreml::core_ml_factory(helper, coreml_work);
  }
  auto hub = tr::Transcriber::make(std::move(deps));
  queue->set_observer(hub);
  app.services.transcriber = hub;
  auto shell = app.shell;
  hub->set_on_change(tr::processing_events(hub, [shell](std::string body) {
    (void)shell->emit_to("settings", "processing", shell::Json::parse(body));
  }));
  // The worker is not joined: it ends when the hub quits at exit.
  if (auto worker = tr::start_worker(hub)) worker->detach();
  (void)app.tasks->spawn(tr::deliver(hub), "transcript-delivery");
  return hub;
}

CaptureSources capture_sources(const Platform& platform) {
  auto call = std::make_unique<capture::mac::live::MacCallCapture>(
      capture::mac::live::CallEnv{platform.audio, platform.audio, platform.clock});
  auto mic = std::make_unique<capture::stream_mic::StreamMicCapture>(capture::stream_mic::MicSourceEnv{
      platform.audio, platform.audio, std::make_shared<capture::mac::mic::MacMic>(platform.audio), platform.clock});
  const auto* source = call.get();
  std::function<bool()> denied = [source] {
    if (!source->denied_now()) return false;
    permissions::ASK_FLAGS.proven_by_hearing.store(0);
    return true;
  };
  return CaptureSources{std::move(mic), std::move(call), std::move(denied)};
}

std::shared_ptr<const Facilities> this_computer_facilities(const App& /*app*/, const Platform& platform) {
  auto f = std::make_shared<Facilities>();
  auto audio = platform.audio;
  f->microphones = [audio] {
    return capture::mac::inputs::live::input_devices(*audio, [](std::string_view name) {
      return name.starts_with(capture::mac::mic::kHiddenPrefix);
    });
  };
  f->call_audio.system = permissions::mac::System::this_computer();
  auto clock = platform.clock;
  f->call_audio.make_source = [audio, clock]() -> std::unique_ptr<capture::CallSource> {
    return std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{audio, audio, clock});
  };
  // The first-run test records with sources of its own, so the recorder's stay untouched.
  f->capture_sources = [platform] {
    auto fresh = capture_sources(platform);
    return TestSources{std::move(fresh.mic), std::move(fresh.call)};
  };
  f->os_version = [] { return platform::sysinfo::os_release_version("/etc/os-release"); };
  f->current_exe = [] { return current_exe_text(); };
  return f;
}

std::shared_ptr<runtime::Runtime> start_runtime(App& app, const Platform& platform,
                                                const std::shared_ptr<auth::session::AuthSession>& session,
                                                const std::shared_ptr<queue::UploadQueue>& queue,
                                                const std::shared_ptr<runtime::account::AccountMemory>& account) {
  const auto prefs = read_prefs(app);
  auto sources = capture_sources(platform);
  auto env = session::meta::SessionEnv::this_computer(platform.app_version);
  session::machine::Session machine(env, [] { return base::uuid_v4(); });

  auto ax = platform.detection_world ? platform.detection_world->ax : platform::accessibility::live();
  auto clock = platform.clock;
  auto mute_for = session::controller::read_off_thread([ax, clock](const detect::rules::DetectedCall& call) {
    return mute::provider_for_call(call.app, call.pid, ax, [clock] { return clock->mono_ms(); });
  });
  session::controller::ControllerParts controller{std::move(machine),
                                                  app.places.queue_dir,
                                                  prefs ? prefs->mic_device_id : std::nullopt,
                                                  platform.clock,
                                                  queue,
                                                  std::move(sources.mic),
                                                  std::move(sources.call),
                                                  std::move(mute_for),
                                                  std::make_unique<AskWindow>(app)};

  runtime::RuntimeParts parts{std::move(controller), platform.app_version, queue, session->api(), platform.clock};
  parts.account = [session, account] {
    const auto live = session->account();
    account->observe(live, session->ended_by_server());
    return account->effective(live);
  };
  parts.signed_out_remotely = [session] { return session->ended_by_server(); };
  parts.signed_in = [session] { return session->account().has_value(); };
  parts.call_denied = std::move(sources.call_audio_denied);
  // This desktop asks no per-program accessibility grant.
  auto trust = std::make_shared<platform::accessibility::SimTrust>(true);
  parts.accessibility_ok = [trust] { return permissions::accessibility_trusted(*trust); };
  auto runtime = runtime::Runtime::start(std::move(parts));
  runtime->set_badge_visible(prefs ? prefs->badge_visible : false);
  runtime->set_first_run_done(prefs ? prefs->first_run_done : true);
  return runtime;
}

void start_power(App& app, const Platform& platform, const std::shared_ptr<runtime::Runtime>& runtime) {
  struct Sink final : power::PowerSink {
    explicit Sink(std::shared_ptr<runtime::Runtime> r) : power{std::move(r)} {}
    void will_sleep(std::uint64_t at_ms) override { power.will_sleep(at_ms); }
    void did_wake() override { power.did_wake(); }
    runtime::RuntimePower power;
  };
  auto [tx, rx] = base::Channel<power::PowerEvent>::bounded(power::kChannelCapacity);
  app.services.power = std::make_shared<power::PowerWatcher>(power::watch(platform.power, std::move(tx), platform.clock));
  (void)app.tasks->spawn(power::pump(std::move(rx), std::make_shared<Sink>(runtime)), "power-pump");
}

std::function<bool()> speed_test_running(std::weak_ptr<transcribe::Transcriber> hub) {
  return [hub = std::move(hub)] {
    auto t = hub.lock();
    return t && t->checking_now().load();
  };
}

void start_updates(App& app, const std::shared_ptr<runtime::Runtime>& runtime,
                   const std::shared_ptr<transcribe::Transcriber>& transcriber) {
  update::GateFn gate = runtime::gate_probe(runtime);
  if (transcriber) gate = update::held_by_speed_test(std::move(gate), speed_test_running(transcriber));
  update::ScheduleDeps deps;
  deps.settings = update::plugin::build_settings(app.program);
  deps.app = std::make_shared<update::plugin::LinuxHooks>(deps.settings, [shell = app.shell] { shell->restart(); });
  deps.gate = std::move(gate);
  std::weak_ptr<runtime::Runtime> weak = runtime;
  deps.sink = [weak](const update::UpdateState& state) {
    if (auto r = weak.lock()) r->set_update(snapshot_update(state));
  };
  deps.runtime = app.tasks;
  auto handle = update::schedule(std::move(deps));
  app.services.updater = update::Updater{handle};
  if (handle) {
    if (transcriber) {
      auto installing = handle->installing;
      transcriber->connect_updates([installing] { return installing->load(); });
    }
    if (runtime) runtime->connect_updates(*handle);
  } else if (runtime) {
    runtime->set_update(tray::snapshot::UpdateState{tray::snapshot::UpdateKind::UpdatesOff, std::nullopt});
  }
}

std::expected<void, SetupError> setup(App& app, const Platform& platform) {
  // No Dock on this desktop: nothing to switch off.
  step("activation policy");
  step("appearance");
  {
    const auto prefs = read_prefs(app);
    (void)app.shell->set_theme(theme_for(prefs ? prefs->appearance : settings::prefs::Appearance::System));
  }
  step("tray icon");
  if (auto tray = tray::create_tray(app, locale::t(locale::system_locale(), "tray.tooltip")); !tray) {
    return std::unexpected(SetupError{tray.error().message()});
  }
  tray::watch_popover_focus(app);
  step("window close handlers");
  for (const char* label : kWindows) {
    if (app.shell->has_window(label)) watch_window_close(app, label);
  }

  step("session");
  auto session = build_session(app, platform);
  app.services.session = session;
  step("upload queue");
  auto queue = start_queue(app, platform, session);
  std::shared_ptr<transcribe::Transcriber> transcriber;
  if (queue) {
    step("transcriber");
    transcriber = start_transcriber(app, platform, session, queue);
  }
  step("account memory");
  auto account = runtime::account::AccountMemory::load(app.places.prefs_file);
  app.services.account = account;
  std::shared_ptr<runtime::Runtime> runtime;
  if (queue) {
    step("recording runtime");
    runtime = start_runtime(app, platform, session, queue, account);
  }
  step("settings poke");
  auto poke = std::make_shared<SettingsPoke>();
  app.services.poke = poke;

  if (runtime) {
    app.services.runtime = runtime;
    step("power watcher");
    start_power(app, platform, runtime);
    step("seen apps");
    runtime->set_seen_apps(settings::seen::SeenApps::load(app.places.prefs_file));
    step("settings sync");
    std::shared_ptr<settings::sync::SettingsSink> sink = runtime;
    if (transcriber) sink = std::make_shared<transcribe::SettingsTee>(runtime, transcriber);
    settings::sync::AccountOf user_of = [session, account]() -> std::optional<std::string> {
      auto effective = account->effective(session->account());
      if (!effective) return std::nullopt;
      return effective->user_id;
    };
    auto settings = settings::sync::SettingsSync::make(session->api(), platform.clock, api::types::Platform::Mac,
                                                       app.places.prefs_file, sink, std::move(user_of));
    settings->follow_account();
    app.services.settings = settings;
    spawn_settings_sync(app, settings, poke);
    step("first-run state");
    app.services.first_run = std::make_shared<firstrun::FirstRunState>();
    step("permission watch");
    watch_permissions(app, runtime);
    step("account hand-over");
    (void)runtime->sync_account();
    runtime->send(runtime::Msg::Launch{});
    runtime->changed()->notify();
    if (platform.detection) {
      step("detection feed");
      spawn_detection(app, runtime, platform.detection_world);
    }
    step("snapshot emitter");
    EmitterHooks hooks;
    hooks.tray = [&app](const tray::snapshot::AppSnapshot& snap) { tray::apply_visual(app, tray::visual::tray_visual(snap)); };
    hooks.badge = [&app](tray::snapshot::AppSnapshot snap) { badge::sync_badge(app, snap); };
    spawn_emitter(app, runtime, std::move(hooks));
    step("recent meetings");
    std::function<bool()> has_account = [session, account] { return session->account() || account->get(); };
    std::function<void()> changed = [runtime] { runtime->changed()->notify(); };
    (void)app.tasks->spawn(tray::recent::RecentPoller::run(runtime->recent(), std::move(has_account), std::move(changed)),
                           "recent-meetings");
    runtime->changed()->notify();
  } else {
    show_recorder_down(app, platform, *session);
  }
  step("update schedule");
  start_updates(app, runtime, transcriber);
  step("badge move watch");
  badge::watch_badge_moves(app);
  step("login item");
  apply_autostart(app);
  step("sign-in resume");
  spawn_resume(app, session, account, [poke] { poke->poke(); }, runtime, queue,
               [&app] { show_first_run_if_needed(app); });
  (void)app.tasks->spawn(delayed_launch_task(app), "launch-decision");
  return {};
}

}  // namespace movrel_desktop_lib::app
