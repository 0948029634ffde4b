#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "platform/coreaudio/hardware.hpp"
#include "platform/coreaudio/stream.hpp"

namespace movrel_desktop_lib::platform::coreaudio {

std::string status_text(Status s) {
  const auto u = static_cast<std::uint32_t>(s);
  const char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
  bool printable = true;
  for (const char ch : c) printable = printable && std::isprint(static_cast<unsigned char>(ch));
  if (printable) return fmt::format("'{}' ({})", std::string_view(c, 4), s);
  return fmt::format("{}", s);
}

std::vector<std::byte> buffer_list::encode(std::span<const std::uint32_t> channels_per_buffer) {
  std::vector<std::byte> out(kHeaderBytes + kEntryBytes * channels_per_buffer.size());
  const auto count = static_cast<std::uint32_t>(channels_per_buffer.size());
  std::memcpy(out.data(), &count, 4);
  for (std::size_t i = 0; i < channels_per_buffer.size(); ++i) {
    std::memcpy(out.data() + kHeaderBytes + i * kEntryBytes, &channels_per_buffer[i], 4);
  }
  return out;
}

namespace stream {

std::string_view format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
    case SampleFormat::DsdU8: return "dsdu8";
    case SampleFormat::DsdU16: return "dsdu16";
    case SampleFormat::DsdU32: return "dsdu32";
  }
  return "f32";
}

std::size_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

std::optional<DeviceId> DeviceId::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  DeviceId id{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  if (id.host != kHostName) return std::nullopt;
  return id;
}

}  // namespace stream
}  // namespace movrel_desktop_lib::platform::coreaudio
