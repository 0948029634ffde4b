#pragma once
// The system's speech synthesiser, as the model checks use it: a listing of its voices and a text
// spoken into a WAV file of 16-bit mono samples at 16,000 per second.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace movrel_desktop_lib::platform::speech {

class Synthesiser {
 public:
  virtual ~Synthesiser() = default;
  // One voice a line: the voice's name, then its language code ("ar", "en_US"), apart by spaces.
  // An error when the synthesiser cannot be started.
  virtual std::expected<std::string, std::error_code> voices() const = 0;
  // Speaks `text` with `voice` (the default voice when none) into `out`. False when the
  // synthesiser ran but did not speak; an error when it cannot be started.
  virtual std::expected<bool, std::error_code> speak(const std::optional<std::string>& voice, std::string_view text,
                                                     const std::filesystem::path& out) const = 0;
};

// Linux: espeak-ng. Its own voices only (MBROLA voices need a program and voice data of their
// own); the text goes in on standard input, never as an argument, and its 22,050 Hz output is
// converted to 16,000 Hz.
class Espeak final : public Synthesiser {
 public:
  explicit Espeak(std::filesystem::path program = "/usr/bin/espeak-ng") : program_(std::move(program)) {}
  std::expected<std::string, std::error_code> voices() const override;
  std::expected<bool, std::error_code> speak(const std::optional<std::string>& voice, std::string_view text,
                                             const std::filesystem::path& out) const override;

 private:
  std::filesystem::path program_;
};

}  // namespace movrel_desktop_lib::platform::speech
