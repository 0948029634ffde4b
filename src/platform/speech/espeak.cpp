#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include <soxr.h>

#include "base/fs.hpp"
#include "platform/process/process.hpp"
#include "platform/speech/speech.hpp"

namespace movrel_desktop_lib::platform::speech {

namespace {

constexpr std::uint32_t kOutRate = 16000;

std::uint32_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

struct Pcm {
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

// espeak-ng's own output: 16-bit mono PCM; anything else is refused.
std::optional<Pcm> read_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  Pcm pcm;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const auto id = b.substr(at, 4);
    const std::size_t size = le(b, at + 4, 4);
    const std::size_t body = at + 8;
    const std::size_t len = std::min(size, b.size() - body);
    if (id == "fmt " && len >= 16) {
      format_ok = le(b, body, 2) == 1 && le(b, body + 2, 2) == 1 && le(b, body + 14, 2) == 16;
      pcm.rate = le(b, body + 4, 4);
    } else if (id == "data") {
      if (!format_ok || pcm.rate == 0) return std::nullopt;
      pcm.samples.resize(len / 2);
      for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
        pcm.samples[i] = static_cast<float>(static_cast<std::int16_t>(le(b, body + 2 * i, 2))) / 32768.0f;
      }
      return pcm;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<std::vector<float>> resample(const std::vector<float>& in, std::uint32_t from) {
  if (from == kOutRate) return in;
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(in.size()) * kOutRate / from) + 16);
  std::size_t done = 0;
  const auto spec = soxr_quality_spec(SOXR_HQ, 0);
  if (soxr_oneshot(from, kOutRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr, &spec,
                   nullptr) != nullptr) {
    return std::nullopt;
  }
  out.resize(done);
  return out;
}

void put_le(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string wav16(const std::vector<float>& samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  put_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, kOutRate, 4);
  put_le(out, kOutRate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, data_bytes, 4);
  for (float s : samples) {
    const float c = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(c)), 2);
  }
  return out;
}

// Runs the synthesiser to its end with `input` on its standard input; its standard output is
// handed to `on_line` and its standard error is dropped. The exit code.
std::expected<int, std::error_code> run(const std::filesystem::path& program, std::vector<std::string> args,
                                        std::string_view input, const std::function<void(std::string)>& on_line) {
  auto child = process::Child::spawn({.program = program, .args = std::move(args), .env = {}});
  if (!child) return std::unexpected(child.error());
  {
    auto in = child->take_stdin();
    // A synthesiser that stops reading early is seen in its exit code, not here.
    (void)base::fs::write_all(in.get(), input);
  }
  child->take_stderr();
  process::read_lines(child->take_stdout(), [&](std::string line) {
    on_line(std::move(line));
    return true;
  });
  return child->wait();
}

}  // namespace

std::expected<std::string, std::error_code> Espeak::voices() const {
  std::string listing;
  bool header = true;
  auto ran = run(program_, {"--voices"}, "", [&](std::string line) {
    if (std::exchange(header, false)) return;
    // "Pty Language Age/Gender VoiceName File Other-languages"
    std::istringstream words(line);
    std::string priority, language, age, name, file;
    if (!(words >> priority >> language >> age >> name >> file) || file.starts_with("mb/")) return;
    std::ranges::replace(language, '-', '_');
    listing += name + " " + language + "\n";
  });
  if (!ran) return std::unexpected(ran.error());
  return listing;
}

std::expected<bool, std::error_code> Espeak::speak(const std::optional<std::string>& voice, std::string_view text,
                                                   const std::filesystem::path& out) const {
  // The raw output sits beside the result under a name the work folder's sweep also removes.
  const auto raw = out.parent_path() / ("check-raw-" + out.filename().string());
  std::vector<std::string> args;
  if (voice) args.insert(args.end(), {"-v", *voice});
  args.insert(args.end(), {"-w", raw.string(), "--stdin"});
  auto ran = run(program_, std::move(args), text, [](std::string) {});
  if (!ran) return std::unexpected(ran.error());
  auto bytes = base::fs::read_all(raw);
  std::error_code ignored;
  std::filesystem::remove(raw, ignored);
  if (*ran != 0 || !bytes) return false;
  const auto pcm = read_wav(*bytes);
  if (!pcm) return false;
  const auto converted = resample(pcm->samples, pcm->rate);
  if (!converted) return false;
  if (!base::fs::write_atomic(out, wav16(*converted), {.sync_file = false})) return false;
  return true;
}

}  // namespace movrel_desktop_lib::platform::speech
