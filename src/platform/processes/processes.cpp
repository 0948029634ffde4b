#include "platform/processes/processes.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace movrel_desktop_lib::platform::processes {

void SimPowerAssertions::add(PowerAssertion assertion) {
  std::lock_guard lock(mu_);
  list_.push_back(std::move(assertion));
}

void SimPowerAssertions::remove_pid(std::int64_t pid) {
  std::lock_guard lock(mu_);
  std::erase_if(list_, [&](const PowerAssertion& a) { return a.pid == pid; });
}

void SimPowerAssertions::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

int SimPowerAssertions::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::optional<std::vector<PowerAssertion>> SimPowerAssertions::by_process() {
  std::lock_guard lock(mu_);
  ++reads_;
  if (failing_) return std::nullopt;
  return list_;
}

void SimBundles::set(std::string folder, std::string identifier) {
  std::lock_guard lock(mu_);
  ids_.insert_or_assign(std::move(folder), std::move(identifier));
}

int SimBundles::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::optional<std::string> SimBundles::identifier(const std::string& folder) {
  std::lock_guard lock(mu_);
  ++reads_;
  const auto it = ids_.find(folder);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

namespace {

class NoAssertions final : public PowerAssertions {
 public:
  std::optional<std::vector<PowerAssertion>> by_process() override { return std::vector<PowerAssertion>{}; }
};

class NoBundles final : public Bundles {
 public:
  std::optional<std::string> identifier(const std::string&) override { return std::nullopt; }
};

std::optional<std::uint32_t> parse_pid(const std::string& name) {
  std::uint32_t pid = 0;
  const auto* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(name.data(), end, pid);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return pid;
}

// "/dev/snd/pcmC0D0c": capture; "…p": playback.
void note_device(const std::filesystem::path& target, AudioUse& use) {
  const auto name = target.filename().string();
  if (!target.string().starts_with("/dev/snd/pcm") || name.empty()) return;
  if (name.back() == 'c') use.input = true;
  if (name.back() == 'p') use.output = true;
}

class ProcAudioProcesses final : public AudioProcesses {
 public:
  std::optional<std::vector<AudioUse>> list() override {
    namespace fs = std::filesystem;
    std::vector<AudioUse> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const auto pid = parse_pid(it->path().filename().string());
      if (!pid) continue;
      AudioUse use{.pid = *pid};
      std::error_code fd_ec;
      for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(fd->path(), link_ec);
        if (!link_ec) note_device(target, use);
      }
      if (use.input || use.output) out.push_back(std::move(use));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<PowerAssertions> live_power_assertions() { return std::make_shared<NoAssertions>(); }
std::shared_ptr<AudioProcesses> live_audio_processes() { return std::make_shared<ProcAudioProcesses>(); }
std::shared_ptr<Bundles> live_bundles() { return std::make_shared<NoBundles>(); }

}  // namespace movrel_desktop_lib::platform::processes
