#include "pieces/types.hpp"

#include <fmt/format.h>

namespace movrel_desktop_lib::pieces {

std::string piece_file_name(std::uint32_t n) { return fmt::format("{:04}.opus", n); }

}  // namespace movrel_desktop_lib::pieces
