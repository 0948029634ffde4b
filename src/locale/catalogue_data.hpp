#pragma once
// The catalogue texts as built into the program (en.json and ar.json of this folder), in
// locale::data; the file is named for the catalogue that embed.cmake writes into it.
#include <string_view>

namespace movrel_desktop_lib::locale::data {

std::string_view english();
std::string_view arabic();

}  // namespace movrel_desktop_lib::locale::data
