#include "base/uuid.hpp"

#include <uuid/uuid.h>

namespace movrel_desktop_lib::base {

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace movrel_desktop_lib::base
