// movrel-fake-service [--port N] [--tls CERT.pem KEY.pem] [--record-mode auto|ask|manual]
// Serves the fake device API and storage on 127.0.0.1 until SIGINT or SIGTERM, and prints its
// addresses and a signed-in account's tokens (made up by the fake, valid only against it). While
// it runs it prints a line whenever a meeting it holds changes, so a script can see one arrive:
//   meeting <id>: <n> pieces stored (mic <m>, call <c>), all confirmed|<k> confirmed, finished|open
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/fake_service/fake_service.hpp"

namespace fake = movrel_desktop_lib::testing::fake_service;
namespace types = movrel_desktop_lib::api::types;
using movrel_desktop_lib::pieces::Track;

namespace {

std::string summary(const fake::MeetingState& m) {
  std::size_t mic = 0;
  std::size_t call = 0;
  for (const auto& [key, piece] : m.stored) ++(key.first == Track::Mic ? mic : call);
  std::size_t confirmed = 0;
  for (const auto& [key, yes] : m.confirmed) confirmed += yes ? 1 : 0;
  const auto confirmation = confirmed == m.stored.size() && confirmed > 0 ? std::string("all") : std::to_string(confirmed);
  return fmt::format("meeting {}: {} pieces stored (mic {}, call {}), {} confirmed, {}", m.id, m.stored.size(), mic,
                     call, confirmation, m.finish ? "finished" : "open");
}

// Prints each meeting whose summary differs from the one printed last.
void report(const fake::FakeService& service, std::map<std::string, std::string>& printed) {
  for (const auto& id : service.meeting_ids()) {
    const auto meeting = service.meeting(id);
    if (!meeting) continue;
    auto line = summary(*meeting);
    if (printed[id] == line) continue;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    printed[id] = std::move(line);
  }
}

bool record_mode(std::string_view text, types::RecordMode& mode) {
  if (text == "auto") mode = types::RecordMode::Auto;
  else if (text == "ask") mode = types::RecordMode::Ask;
  else if (text == "manual") mode = types::RecordMode::Manual;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fake::Options options;
  auto settings = fake::sample_settings();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--tls" && i + 2 < argc) {
      options.tls_cert = argv[++i];
      options.tls_key = argv[++i];
    } else if (arg == "--record-mode" && i + 1 < argc && record_mode(argv[i + 1], settings.record_mode)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--tls CERT.pem KEY.pem] [--record-mode auto|ask|manual]\n", argv[0]);
      return 2;
    }
  }
  options.keep_piece_bytes = false;

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the fake's threads start, so they inherit it

  fake::FakeService service(options);
  service.set_settings(settings);
  const auto tokens = service.issue_tokens();
  std::printf("base address: %s\nweb address: %s\naccess token: %s\nrefresh token: %s\n", service.base_url().c_str(),
              service.web_url().c_str(), tokens.access_token.c_str(), tokens.refresh_token.c_str());
  std::fflush(stdout);

  std::map<std::string, std::string> printed;
  const timespec every{0, 200'000'000};
  while (sigtimedwait(&set, nullptr, &every) < 0) report(service, printed);
  service.stop();
  report(service, printed);
  std::printf("served %zu requests\n", service.requests().size());
  return 0;
}
