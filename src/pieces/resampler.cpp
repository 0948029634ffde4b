#include "pieces/resampler.hpp"

#include <soxr.h>

namespace movrel_desktop_lib::pieces::align {

namespace {

class SoxrResampler final : public Resampler {
 public:
  SoxrResampler(soxr_t s, std::size_t chunk, std::size_t max_out) : s_(s), chunk_(chunk), max_out_(max_out) {}
  ~SoxrResampler() override { soxr_delete(s_); }
  SoxrResampler(const SoxrResampler&) = delete;
  SoxrResampler& operator=(const SoxrResampler&) = delete;

  std::size_t chunk_frames() const override { return chunk_; }
  std::size_t max_out_frames() const override { return max_out_; }
  // libsoxr trims its own filter delay from the front of the output.
  std::size_t output_delay() const override { return 0; }

  std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out) override {
    std::size_t written = 0;
    while (true) {
      std::size_t idone = 0;
      std::size_t odone = 0;
      if (soxr_error_t e = soxr_process(s_, in.data(), in.size(), &idone, out.data() + written,
                                        out.size() - written, &odone)) {
        return std::unexpected(std::string(e));
      }
      written += odone;
      in = in.subspan(idone);
      if (in.empty()) return written;
      if (written == out.size()) return std::unexpected(std::string("output buffer too small"));
    }
  }

 private:
  soxr_t s_;
  std::size_t chunk_;
  std::size_t max_out_;
};

}  // namespace

std::expected<std::unique_ptr<Resampler>, std::string> make_soxr_resampler(std::uint32_t rate_hz) {
  const std::size_t chunk = rate_hz / 100;
  if (chunk == 0) return std::unexpected(std::string("rate too low"));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(static_cast<double>(rate_hz), 48000.0, 1, &err, &io, &quality, &runtime);
  if (err != nullptr || s == nullptr) {
    if (s != nullptr) soxr_delete(s);
    return std::unexpected(std::string(err != nullptr ? err : "soxr_create failed"));
  }
  // The converter may hold back output and release it later: leave room for several calls' worth.
  const std::size_t per_call = (chunk * 48000 + rate_hz - 1) / rate_hz;
  return std::make_unique<SoxrResampler>(s, chunk, per_call * 4 + 1024);
}

}  // namespace movrel_desktop_lib::pieces::align
