// An 8 MiB piece upload to the loopback fake storage: the API client against the curl tool
// (`curl -T`) sending the same file to the same link in the same run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "api/client.hpp"
#include "base/crypto.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace {

using namespace movrel_desktop_lib;
namespace fake = testing::fake_service;

constexpr std::size_t kPieceBytes = 8u << 20;

struct Setup {
  Setup() {
    fake::Options options;
    options.keep_piece_bytes = false;
    service = std::make_unique<fake::FakeService>(options);
    tokens = std::make_shared<fake::FakeTokens>(*service);
    api = api::client::HttpDeviceApi::make(service->base_url(), tokens)->with_app_version("1.0.8");

    const auto bytes = base::crypto::random_bytes(kPieceBytes);
    const std::string content(bytes.begin(), bytes.end());
    file = std::filesystem::temp_directory_path() / "movrel-bench-piece.opus";
    std::ofstream(file, std::ios::binary) << content;

    api::types::CreateMeetingRequest create;
    create.client_meeting_id = "bench";
    create.app_version = "1.0.8";
    create.os.version = "14";
    const auto meeting = api->create_meeting(create).value();
    const api::types::PieceUrlRequest piece{pieces::Track::Mic, 0, kPieceBytes,
                                            base::crypto::base64(base::crypto::sha256(content)), 0, 600000};
    link = api->piece_upload_url(meeting.meeting_id, piece).value();
  }
  ~Setup() { std::filesystem::remove(file); }

  std::unique_ptr<fake::FakeService> service;
  std::shared_ptr<fake::FakeTokens> tokens;
  std::shared_ptr<api::client::HttpDeviceApi> api;
  std::filesystem::path file;
  api::types::PieceLink link;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_PutPiece(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = s.api->put_piece(s.link, s.file);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPieceBytes));
}

// The curl tool with the link's headers; without "Expect:" it would wait for a 100 Continue.
std::string curl_command(const Setup& s, const char* write_out) {
  std::string cmd = "curl -s -S -o /dev/null --http1.1 -H 'Expect:'";
  for (const auto& [name, value] : s.link.headers) {
    if (name != "content-length") cmd += " -H '" + name + ": " + value + "'";
  }
  cmd += " -T '" + s.file.string() + "' -w '" + write_out + "' '" + s.link.url + "'";
  return cmd;
}

double run_curl(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[128] = {0};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  const int rc = pclose(p);
  if (!got || rc != 0) return -1;
  return std::strtod(buf, nullptr);
}

// Time inside curl's transfer (its own time_total), without the process start.
void BM_CurlUploadTransfer(benchmark::State& state) {
  auto& s = setup();
  const std::string cmd = curl_command(s, "%{time_total} %{http_code}");
  for (auto _ : state) {
    const double secs = run_curl(cmd);
    if (secs < 0) {
      state.SkipWithError("curl failed");
      break;
    }
    state.SetIterationTime(secs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPieceBytes));
}

// The whole `curl -T` run, process start included.
void BM_CurlUploadProcess(benchmark::State& state) {
  auto& s = setup();
  const std::string cmd = curl_command(s, "%{time_total} %{http_code}");
  for (auto _ : state) {
    if (run_curl(cmd) < 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPieceBytes));
}

}  // namespace

BENCHMARK(BM_PutPiece)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlUploadTransfer)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_CurlUploadProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
