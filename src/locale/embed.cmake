# cmake -DEN=en.json -DAR=ar.json -DOUT=catalogue_data.cpp -P embed.cmake
function(bytes_of file out_var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n" hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of(${EN} en)
bytes_of(${AR} ar)
file(WRITE ${OUT} "// Made by embed.cmake from en.json and ar.json.
#include \"locale/catalogue_data.hpp\"

namespace movrel_desktop_lib::locale::data {
namespace {
const unsigned char en_bytes[] = {
${en}};
const unsigned char ar_bytes[] = {
${ar}};
}  // namespace

std::string_view english() { return {reinterpret_cast<const char*>(en_bytes), sizeof en_bytes}; }
std::string_view arabic() { return {reinterpret_cast<const char*>(ar_bytes), sizeof ar_bytes}; }

}  // namespace movrel_desktop_lib::locale::data
")
