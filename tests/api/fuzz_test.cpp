// Seeded mutations of real records thrown at the strict JSON reader, every record reader and the
// RFC 3339 reader: nothing crashes or trips a sanitizer, and whatever is accepted writes back and
// reads back equal. Bounded by count, so a run is the same on every machine.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/types.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace movrel_desktop_lib::api::types {
namespace {

std::vector<std::string> seeds() {
  const char* root = std::getenv("MOVREL_SOURCE_DIR");
  const std::filesystem::path dir = root ? std::filesystem::path(root) / "tests/api/fixtures"
                                         : std::filesystem::path(__FILE__).parent_path() / "fixtures";
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

std::string mutate(std::string text, std::mt19937& rng) {
  static const std::vector<std::string> tokens = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-1", "0", "1e400", "4294967296",
      "18446744073709551616", "-9223372036854775809", "\"9999-12-31T23:59:59Z\"", "\"0000-01-01T00:00:00+00:01\"",
      "\"2025-02-29T00:00:00Z\"", "\"x\"", "\"\\u0000\"", "\"\\ud800\"", "\xff", "\xc3\xa9", "1.5", "{\"a\":1}"};
  auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  for (std::size_t k = 1 + below(3); k > 0; --k) {
    const std::size_t at = below(text.size());
    switch (below(4)) {
      case 0: text.insert(at, tokens[below(tokens.size() - 1)]); break;
      case 1: text.erase(at, below(8)); break;
      case 2:
        if (at < text.size()) text[at] = static_cast<char>(below(255));
        break;
      default: {  // a copy of a piece of the text elsewhere: repeated keys, nested values
        const std::size_t from = below(text.size());
        text.insert(at, text.substr(from, below(40)));
      }
    }
  }
  return text;
}

// Accepted text writes back and reads back to an equal record.
template <class R>
void check(const std::string& text) {
  auto first = read<R>(text);
  if (!first) return;
  if constexpr (requires(const R& r) {
                  r.to_json();
                  r == r;
                }) {
    const std::string written = write(*first);
    auto again = read<R>(written);
    ASSERT_TRUE(again) << written << ": " << again.error().text;
    EXPECT_TRUE(*again == *first) << written;
  }
}

template <class... R>
void check_all(const std::string& text) {
  (check<R>(text), ...);
}

TEST(Fuzz, ReadersRefuseOrRoundTripMutatedRecords) {
  const auto corpus = seeds();
  ASSERT_FALSE(corpus.empty());
  std::mt19937 rng(1216);
  for (int i = 0; i < 2'000; ++i) {
    const std::string text = mutate(corpus[static_cast<std::size_t>(i) % corpus.size()], rng);
    if (auto value = base::json::parse(text)) {
      auto again = base::json::parse(base::json::dump(*value));
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(*again, *value) << text;
    }
    check_all<CreateMeetingRequest, CreateMeetingResponse, PieceUrlRequest, PieceLink, PieceRef, ConfirmResponse,
              FinishRequest, FinishResponse, TokenCodeRequest, TokenRefreshRequest, TokenResponse, ServerSettings,
              SettingsPatch, RecentResponse, DeviceTranscriptRequest, DeviceTranscriptAnswer>(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Fuzz, DateTimesRefuseOrRoundTrip) {
  std::mt19937 rng(3339);
  const std::string alphabet = "0123456789-:.TtZz+ ";
  const std::vector<std::string> shapes = {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
                                           "2024-02-29T23:59:59.999999999+14:00", "1970-01-01t00:00:00-23:59"};
  for (int i = 0; i < 20'000; ++i) {
    std::string text = shapes[static_cast<std::size_t>(i) % shapes.size()];
    for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) {
      const auto at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
      text[at] = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    auto parsed = base::time::parse_rfc3339(text);
    if (!parsed) continue;
    const std::string written = base::time::format_rfc3339(*parsed);
    auto again = base::time::parse_rfc3339(written);
    ASSERT_TRUE(again) << text << " -> " << written;
    EXPECT_EQ(*again, *parsed) << text;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::api::types
