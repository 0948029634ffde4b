// movrel-fake-service [--port N] [--tls CERT.pem KEY.pem]
// Serves the fake device API and storage on 127.0.0.1 until SIGINT or SIGTERM, and prints its
// base address and a signed-in account's tokens (made up by the fake, valid only against it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/fake_service/fake_service.hpp"

namespace fake = movrel_desktop_lib::testing::fake_service;

int main(int argc, char** argv) {
  fake::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--tls" && i + 2 < argc) {
      options.tls_cert = argv[++i];
      options.tls_key = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--tls CERT.pem KEY.pem]\n", argv[0]);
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
  const auto tokens = service.issue_tokens();
  std::printf("base address: %s\naccess token: %s\nrefresh token: %s\n", service.base_url().c_str(),
              tokens.access_token.c_str(), tokens.refresh_token.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  service.stop();
  std::printf("served %zu requests\n", service.requests().size());
  return 0;
}
