// Resident memory of a one-hour recording: a fake clock drives a tone on both tracks through the
// controller, the real writer and the real queue as fast as they take it. The resident set is read
// before the recorder starts, at 10 and at 60 minutes; the peak is the whole process's.
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "session_controller/recorder.hpp"

namespace {

using namespace movrel_desktop_lib::session::controller::testing;
namespace pieces = movrel_desktop_lib::pieces;
using movrel_desktop_lib::session::machine::SessionEvent;

// A size field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double status_mib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

void BM_RecordOneHour(benchmark::State& state) {
  constexpr std::uint64_t kChunkMs = 100;
  constexpr std::uint64_t kHourMs = 3'600'000;
  // Both tones repeat every second: one second of each, sliced per chunk.
  const auto mic_second = tone(pieces::Track::Mic, 0, 1'000);
  const auto call_second = tone(pieces::Track::Call, 0, 1'000);
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-hour-{}", ::getpid());
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.counters["before_MiB"] = status_mib("VmRSS");
    {
      Recorder r(dir, kMonoStart, 600'000);
      if (!r.ctrl) {
        state.SkipWithError("the queue did not open");
        break;
      }
      r.ctrl->launch();
      r.ctrl->handle(SessionEvent::CallStarted{zoom_call()});
      auto slice = [&](const pieces::PcmChunk& second, std::uint64_t now) {
        pieces::PcmChunk c;
        c.track = second.track;
        c.rate_hz = second.rate_hz;
        c.start_ms = now;
        const auto from = second.samples.begin() + static_cast<std::ptrdiff_t>((now % 1'000) * 48);
        c.samples.assign(from, from + static_cast<std::ptrdiff_t>(kChunkMs * 48));
        return c;
      };
      for (std::uint64_t t = 0; t < kHourMs; t += kChunkMs) {
        const std::uint64_t now = r.clock->mono_ms();
        if (!r.mic->deliver(slice(mic_second, now)) || !r.call->deliver(slice(call_second, now))) {
          state.SkipWithError("capture stopped");
          break;
        }
        r.clock->advance(kChunkMs);
        if (t % 1'000 == 0) r.ctrl->tick();
        if (t + kChunkMs == 600'000) state.counters["rss_10min_MiB"] = status_mib("VmRSS");
      }
      state.counters["rss_60min_MiB"] = status_mib("VmRSS");
      r.ctrl->handle(SessionEvent::CallEnded{"us.zoom.xos", r.clock->mono_ms(), true});
      state.counters["pieces"] = static_cast<double>(r.queue->pieces(r.queue->meetings().front()).size());
    }
    state.counters["peak_MiB"] = status_mib("VmHWM");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RecordOneHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
