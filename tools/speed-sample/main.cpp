// speed-sample OUT.ogg: the spoken sample that speed tests time, made at build time. The system
// voice reads the check passage; the project's own piece writer stores it as Ogg Opus, which the
// application decodes as it decodes pieces.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <soxr.h>

#include "base/fs.hpp"
#include "pieces/opus_ogg.hpp"
#include "platform/speech/speech.hpp"
#include "transcribe/check/check.hpp"

namespace {

using namespace movrel_desktop_lib;

int fail(const std::string& why) {
  std::fprintf(stderr, "speed-sample: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: speed-sample OUT.ogg");
  const std::filesystem::path out = argv[1];
  const auto work = out.parent_path() / ("speed-sample-" + std::to_string(::getpid()));
  const auto samples = transcribe::check::system_speech(transcribe::check::kEnglishPassage,
                                                        api::types::Language::En, work, platform::speech::Espeak());
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  if (!samples) return fail(samples.error());

  std::vector<float> wide(samples->size() * 3 + 64);
  std::size_t done = 0;
  const auto quality = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(16000, pieces::opus_ogg::kRateHz, 1, samples->data(), samples->size(), nullptr, wide.data(),
                   wide.size(), &done, nullptr, &quality, nullptr) != nullptr) {
    return fail("the sample could not be converted to 48 kHz");
  }
  wide.resize(done);

  const auto part = out.string() + ".part";
  std::filesystem::remove(part, ignored);
  auto file = pieces::opus_ogg::PieceFile::create(part, pieces::opus_ogg::kPlainSerial, 32'000);
  if (!file) return fail(file.error().message());
  if (auto wrote = file->write(wide); !wrote) return fail(wrote.error().message());
  if (auto closed = std::move(*file).finish(); !closed) return fail(closed.error().message());
  std::filesystem::rename(part, out, ignored);
  if (ignored) return fail(ignored.message());
  return 0;
}
