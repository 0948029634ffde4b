#include "runtime/runtime.hpp"

#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "detect/rules/classify.hpp"
#include "queue/space.hpp"
#include "update/version.hpp"

namespace movrel_desktop_lib::runtime {

namespace log = base::log;
using session::machine::SessionEvent;

SettingsInForce LiveSettings::in_force() const {
  std::optional<clock::WallTime> until;
  if (paused_until) {
    // Beyond what a WallTime can hold (the year 9999 is "until further notice"): clamped.
    constexpr auto kLast = std::chrono::floor<std::chrono::microseconds>(clock::WallTime::max());
    constexpr auto kFirst = std::chrono::ceil<std::chrono::microseconds>(clock::WallTime::min());
    until = *paused_until >= kLast    ? clock::WallTime::max()
            : *paused_until <= kFirst ? clock::WallTime::min()
                                      : clock::WallTime(*paused_until);
  }
  const bool in_force = known && first_run_done;
  return {until, in_force ? record_mode : api::types::RecordMode::Manual, in_force, in_force ? owner : std::string()};
}

Runtime::Runtime(RuntimeParts& parts)
    : detection_{detect::pipeline::DetectionPipeline(parts.platform), {}},
      recent_(tray::recent::RecentPoller::create(parts.api, parts.clock)),
      queue_(parts.queue),
      clock_(parts.clock),
      app_version_(std::move(parts.app_version)),
      account_(std::move(parts.account)),
      signed_out_remotely_(std::move(parts.signed_out_remotely)),
      signed_in_(std::move(parts.signed_in)),
      update_ask_(std::make_shared<UpdateAsk>(parts.clock)),
      platform_(parts.platform) {}

std::shared_ptr<Runtime> Runtime::start(RuntimeParts parts) {
  auto [tx, rx] = base::Channel<Msg>::unbounded();
  std::shared_ptr<Runtime> rt(new Runtime(parts));

  const auto root = parts.controller.root;
  auto controller = std::make_unique<session::controller::Controller>(std::move(parts.controller));
  std::function<std::optional<std::uint64_t>()> free_disk = parts.free_disk;
  if (free_disk) {
    controller->set_free_disk_probe(free_disk);
  } else {
    free_disk = [root] { return queue::space::free_disk_bytes(root); };
  }

  if (rt->queue_) {
    rt->queue_->set_on_hold([ask = rt->update_ask_](const queue::QueueHold& hold) {
      if (hold.kind == queue::QueueHold::Kind::AppOutdated) ask->app_outdated();
    });
    rt->closed_tx_->tx = tx;
    rt->queue_->set_on_closed([closed = rt->closed_tx_](const std::string& local_id) {
      std::lock_guard lock(closed->mu);
      if (closed->tx) (void)closed->tx->send(Msg::MeetingClosed{local_id});
    });
    rt->queue_->set_on_change([changed = rt->queue_changed_] { changed->notify(); });
  }

  ThreadDeps deps{rt->published_, rt->changed_,         rt->recent_, rt->clock_, std::move(free_disk),
                  parts.call_denied, parts.accessibility_ok};
  deps.first_run_test = rt->first_run_test_;
  auto loop = std::make_shared<ControllerThread>(std::move(controller), std::move(rx), std::move(deps));
  try {
    std::lock_guard lock(rt->thread_mu_);
    rt->thread_ = base::spawn_named("recording-controller", [loop]() mutable {
      loop->run();
      loop.reset();  // the controller and its sources go with the thread, not with the last handle
    });
  } catch (const std::system_error& e) {
    log::error(kTarget, "the recording controller could not start its thread: {}", e.what());
  }
  loop.reset();

  (void)tx.send(Msg::PrefsChanged{SettingsInForce{std::nullopt, api::types::RecordMode::Manual}});
  rt->tx_ = std::move(tx);
  return rt;
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (queue_) {
    queue_->set_on_hold({});
    queue_->set_on_closed({});
    queue_->set_on_change({});
  }
  {
    std::lock_guard lock(closed_tx_->mu);
    closed_tx_->tx.reset();
  }
  {
    std::lock_guard lock(tx_mu_);
    tx_.reset();
  }
  std::jthread thread;
  {
    std::lock_guard lock(thread_mu_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void Runtime::send(Msg msg) {
  bool sent = false;
  {
    std::lock_guard lock(tx_mu_);
    sent = tx_ && tx_->send(std::move(msg)).has_value();
  }
  if (!sent) log::error(kTarget, "the recording controller is not running");
}

void Runtime::command(Command cmd) {
  const auto control = [&](std::uint8_t action) { return SessionEvent::Control{clock_->mono_ms(), action}; };
  std::optional<Msg> msg;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::RecordNow>) {
          msg.emplace(Msg::Event{SessionEvent::RecordNow{}});
        } else if constexpr (std::is_same_v<C, Command::Pause>) {
          msg.emplace(Msg::Event{control(0)});
        } else if constexpr (std::is_same_v<C, Command::Resume>) {
          msg.emplace(Msg::Event{control(1)});
        } else if constexpr (std::is_same_v<C, Command::Stop>) {
          msg.emplace(Msg::Event{control(2)});
        } else if constexpr (std::is_same_v<C, Command::Discard>) {
          msg.emplace(Msg::Event{SessionEvent::Discard{}});
        } else if constexpr (std::is_same_v<C, Command::MarkPrivate>) {
          msg.emplace(Msg::Event{SessionEvent::MarkPrivate{}});
        } else if constexpr (std::is_same_v<C, Command::AnswerAsk>) {
          {
            std::lock_guard lock(pipeline_mu_);
            auto asked = detection_.pipeline.take_pending_ask();
            if (!c.record && asked) detection_.pipeline.decline(asked->app_key);
          }
          msg.emplace(Msg::Event{SessionEvent::AskAnswered{c.record}});
        } else if constexpr (std::is_same_v<C, Command::Tick>) {
          msg.emplace(Msg::TickNow{});
        }
      },
      cmd.v);
  send(std::move(*msg));
  changed_->notify();
}

void Runtime::feed(const detect::Observed& sample) {
  if (sample.complete) {
    std::shared_ptr<settings::seen::SeenApps> seen;
    {
      std::lock_guard lock(seen_mu_);
      seen = seen_apps_;
    }
    if (seen) {
      std::vector<api::types::ExtraApp> extra;
      {
        std::lock_guard lock(pipeline_mu_);
        extra = detection_.extra_apps;
      }
      const auto unknown = detect::rules::unknown_mic_apps(sample.processes, platform_, extra);
      if (!unknown.empty() && seen->note(unknown)) changed_->notify();
    }
  }
  std::vector<detect::pipeline::Event> events;
  {
    std::lock_guard lock(pipeline_mu_);
    events = detection_.pipeline.feed(sample);
  }
  for (auto& e : events) {
    if (auto* started = std::get_if<detect::pipeline::CallStarted>(&e)) {
      send(Msg::Event{SessionEvent::CallStarted{std::move(started->call)}});
    } else {
      auto& ended = std::get<detect::pipeline::CallEnded>(e);
      send(Msg::Event{SessionEvent::CallEnded{std::move(ended.key), ended.at_ms, ended.final}});
    }
  }
  if (!events.empty()) changed_->notify();
}

std::optional<auth::session::Account> Runtime::sync_account() {
  auto account = account_ ? account_() : std::nullopt;
  if (signed_in_ && signed_in_()) {
    bool had = false;
    {
      std::lock_guard lock(resume_mu_);
      had = std::exchange(resume_line_, std::nullopt).has_value();
    }
    if (had) changed_->notify();
  }
  std::optional<std::string> user;
  if (account) user = account->user_id;
  std::lock_guard lock(synced_mu_);
  if (synced_user_ && *synced_user_ == user) return account;
  // Held through the send so two concurrent calls send one change.
  auto env = session::meta::SessionEnv::this_computer(app_version_);
  env.account_user_id = user.value_or("");
  send(Msg::AccountChanged{std::move(env)});
  recent_->clear();
  recent_->wake();
  synced_user_ = std::move(user);
  return account;
}

bool Runtime::sync_within(std::chrono::milliseconds timeout) {
  auto [reply, answer] = base::oneshot::channel<std::monostate>();
  send(Msg::Sync{std::move(reply)});
  if (answer.recv_for(timeout)) return true;
  log::warn(kTarget, "the recording controller did not answer in time");
  return false;
}

void Runtime::set_update(tray::snapshot::UpdateState state) {
  {
    std::lock_guard lock(update_mu_);
    update_ = std::move(state);
  }
  changed_->notify();
}

void Runtime::set_seen_apps(std::shared_ptr<settings::seen::SeenApps> list) {
  std::lock_guard lock(seen_mu_);
  seen_apps_ = std::move(list);
}

void Runtime::set_extra_apps(std::vector<api::types::ExtraApp> apps) {
  std::lock_guard lock(pipeline_mu_);
  detection_.pipeline.set_extra_apps(apps);
  detection_.extra_apps = std::move(apps);
}

void Runtime::set_badge_visible(bool visible) {
  {
    std::lock_guard lock(live_mu_);
    live_.badge_visible = visible;
  }
  changed_->notify();
}

void Runtime::send_prefs() {
  SettingsInForce in_force;
  {
    std::lock_guard lock(live_mu_);
    in_force = live_.in_force();
  }
  send(Msg::PrefsChanged{in_force});
}

void Runtime::set_first_run_done(bool done) {
  {
    std::lock_guard lock(live_mu_);
    live_.first_run_done = done;
  }
  send_prefs();
  changed_->notify();
}

void Runtime::set_extra_attention(std::vector<tray::snapshot::Attention> items) {
  {
    std::lock_guard lock(extra_mu_);
    extra_attention_ = std::move(items);
  }
  changed_->notify();
}

void Runtime::set_resume_line(std::optional<tray::snapshot::Attention> item) {
  const bool outdated = item == tray::snapshot::Attention::AppOutdated;
  {
    std::lock_guard lock(resume_mu_);
    resume_line_ = item;
  }
  if (outdated) update_ask_->app_outdated();
  changed_->notify();
}

void Runtime::apply_settings(api::types::RecordMode mode, std::optional<clock::WallTime> paused_until) {
  std::optional<base::time::SysTime> until;
  if (paused_until) until = std::chrono::floor<std::chrono::microseconds>(*paused_until);
  // Settings given by hand are taken as those of the account the recorder records for.
  std::string owner;
  {
    std::lock_guard lock(synced_mu_);
    if (synced_user_ && *synced_user_) owner = **synced_user_;
  }
  apply_mode(mode, until, std::move(owner));
}

void Runtime::apply_mode(api::types::RecordMode mode, std::optional<base::time::SysTime> paused_until,
                         std::string owner) {
  {
    std::lock_guard lock(live_mu_);
    live_.known = true;
    live_.owner = std::move(owner);
    live_.record_mode = mode;
    live_.paused_until = paused_until;
  }
  send_prefs();
  changed_->notify();
}

void Runtime::forget_settings() {
  {
    std::lock_guard lock(live_mu_);
    live_.known = false;
    live_.owner.clear();
    live_.paused_until.reset();
    live_.locale.reset();
    live_.consent.reset();
    live_.private_allowed = true;
  }
  send_prefs();
  changed_->notify();
  set_extra_apps({});
}

void Runtime::install(const settings::sync::Installed& settings) {
  set_extra_apps(settings.extra_apps);
  apply_mode(settings.record_mode, settings.paused_until, settings.user_id);
  {
    std::lock_guard lock(live_mu_);
    live_.private_allowed = settings.private_allowed;
    live_.consent = settings.consent_line;
  }
  {
    std::lock_guard lock(min_version_mu_);
    min_version_ = settings.min_version;
  }
  if (auto handle = update_ask_->handle()) {
    if (update::min_requires_update(*handle->version, settings.min_version)) handle->ask(update::Reason::min_version);
  }
  {
    std::lock_guard lock(live_mu_);
    live_.locale = settings.language == api::types::Language::Ar ? locale::Locale::Ar : locale::Locale::En;
  }
  changed_->notify();
}

void Runtime::set_paused_until(std::optional<settings::sync::DateTime> until) {
  {
    std::lock_guard lock(live_mu_);
    live_.paused_until = until;
  }
  send_prefs();
  changed_->notify();
}

void Runtime::forget() {
  {
    std::lock_guard lock(min_version_mu_);
    min_version_.reset();
  }
  forget_settings();
}

// ---- updates ----

void UpdateAsk::connect(update::UpdateHandle handle) {
  std::lock_guard lock(handle_mu_);
  handle_ = std::move(handle);
}

std::optional<update::UpdateHandle> UpdateAsk::handle() const {
  std::lock_guard lock(handle_mu_);
  return handle_;
}

void UpdateAsk::app_outdated() {
  const auto h = handle();
  if (!h) return;
  const std::uint64_t now = clock_->mono_ms();
  {
    std::lock_guard lock(last_mu_);
    if (last_ask_ms_ && now - std::min(now, *last_ask_ms_) < kOutdatedAskEveryMs) return;
    last_ask_ms_ = now;
  }
  h->ask(update::Reason::app_outdated);
}

bool Runtime::is_outdated() const {
  std::lock_guard lock(min_version_mu_);
  return update::min_requires_update(app_version_, min_version_);
}

void Runtime::connect_updates(update::UpdateHandle handle) {
  send(Msg::SetGate{[installing = handle.installing] { return installing && installing->load(); }});
  std::optional<std::string> minimum;
  {
    std::lock_guard lock(min_version_mu_);
    minimum = min_version_;
  }
  if (update::min_requires_update(*handle.version, minimum)) handle.ask(update::Reason::min_version);
  update_ask_->connect(std::move(handle));
  changed_->notify();
}

void Runtime::wake_updates() {
  if (auto h = update_ask_->handle()) h->ask(update::Reason::wake);
}

update::InstallGate probe_gate(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds wait) {
  if (!runtime) return {};
  auto [reply, answer] = base::oneshot::channel<update::InstallGate>();
  runtime->send(Msg::GateProbe{std::move(reply)});
  if (auto got = answer.recv_for(wait)) return *got;
  log::warn(kTarget, "the recording controller did not answer the update's gate in time");
  update::InstallGate held;
  held.session_unsettled = true;
  return held;
}

namespace {

base::rt::Task<update::InstallGate> probe_task(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds wait) {
  auto job = [runtime, wait] { return probe_gate(runtime, wait); };
  co_return co_await base::rt::run_blocking(std::move(job));
}

}  // namespace

update::GateFn gate_probe(std::shared_ptr<Runtime> runtime, std::chrono::milliseconds wait) {
  return [runtime = std::move(runtime), wait] { return probe_task(runtime, wait); };
}

// ---- power ----

void RuntimePower::will_sleep(std::uint64_t at_ms) const {
  runtime->send(Msg::Event{SessionEvent::WillSleep{at_ms}});
  runtime->changed()->notify();
}

void RuntimePower::did_wake() const {
  if (runtime->queue()) runtime->queue()->wake();
  runtime->wake_updates();
  runtime->send(Msg::Event{SessionEvent::DidWake{}});
  runtime->changed()->notify();
}

}  // namespace movrel_desktop_lib::runtime
