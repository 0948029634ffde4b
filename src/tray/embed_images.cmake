# cmake -DDIR=icons/tray -DOUT=tray_images.cpp -P embed_images.cmake
set(arrays "")
set(views "")
foreach(k 0 1 2 3)
  file(READ ${DIR}/tray-${k}.png hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n" hex "${hex}")
  string(APPEND arrays "const unsigned char image_${k}[] = {\n${hex}};\n")
  string(APPEND views "    {reinterpret_cast<const char*>(image_${k}), sizeof image_${k}},\n")
endforeach()
file(WRITE ${OUT} "// Made by embed_images.cmake from icons/tray.
#include \"tray/visual.hpp\"

namespace movrel_desktop_lib::tray::visual {
namespace {
${arrays}}  // namespace

std::string_view image_png(std::uint8_t image) {
  static const std::string_view kImages[] = {
${views}  };
  return image < kImageCount ? kImages[image] : std::string_view{};
}

}  // namespace movrel_desktop_lib::tray::visual
")
