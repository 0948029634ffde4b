#pragma once
#include <string>

namespace movrel_desktop_lib::base {

// A random (version 4) UUID in lower-case hyphenated form.
std::string uuid_v4();

}  // namespace movrel_desktop_lib::base
