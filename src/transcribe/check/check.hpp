#pragma once
// Accuracy checks of a speech model: the words of a text as the checks compare them, the share of
// expected words a transcription got right, and a check sentence spoken by the system's voice.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/enums.hpp"
#include "platform/speech/speech.hpp"

namespace movrel_desktop_lib::transcribe::check {

// Lower-case words, with the spellings that differ only in writing (Arabic diacritics, alef forms,
// teh marbuta, alef maksura, tatweel, apostrophes) made alike and every other sign a word break.
std::vector<std::string> words(std::string_view text);

// The longest common run of words, gaps allowed, over the expected words: 1 when nothing is
// expected; extra heard words cost nothing.
double share_right(std::string_view expected, std::string_view heard);

// Speaks `text` into a WAV file in `folder` (removed again) and gives its samples (16 kHz mono),
// or an error text. Arabic is spoken with the first voice listed for "ar".
std::expected<std::vector<float>, std::string> system_speech(std::string_view text, api::types::Language language,
                                                             const std::filesystem::path& folder,
                                                             const platform::speech::Synthesiser& voice);

// The samples of a 16-bit mono PCM WAV file, full scale ±1; the rate is not looked at.
std::expected<std::vector<float>, std::string> wav_pcm16_mono(std::string_view bytes);

}  // namespace movrel_desktop_lib::transcribe::check
