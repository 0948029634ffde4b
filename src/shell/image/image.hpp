#pragma once
// Decoded images for the window icon and the tray: straight (not premultiplied) RGBA, row by row.
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell::image {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// PNG (or any format the system's image loader knows); Image error with the loader's text.
Result<Image> decode(std::string_view bytes);

}  // namespace movrel_desktop_lib::shell::image
