#pragma once
// SHA-256, Base64 and secure random bytes (OpenSSL underneath).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::base::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();  // the object may not be updated afterwards

 private:
  void* ctx_;
};

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);

std::string base64(std::span<const std::uint8_t> bytes);        // standard alphabet, padded
std::string base64url(std::span<const std::uint8_t> bytes);     // URL alphabet, no padding
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);  // standard, padded
std::string hex(std::span<const std::uint8_t> bytes);           // lower-case

std::vector<std::uint8_t> random_bytes(std::size_t n);

}  // namespace movrel_desktop_lib::base::crypto
