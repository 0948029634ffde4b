#include "helper/program.hpp"

#include <ostream>

namespace movrel_coreml {

int run(std::span<const std::string_view> args, std::ostream& out) {
  if (!args.empty() && args[0] == "--version") {
    out << kVersionLine << '\n' << std::flush;
    return kExitDone;
  }
  out << kNotSupportedLine << '\n' << std::flush;
  return kExitNotSupported;
}

}  // namespace movrel_coreml
