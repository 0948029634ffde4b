#include "helper/program.hpp"

#include <istream>
#include <ostream>

#include "helper/serve.hpp"
#include "helper/standin.hpp"

namespace movrel_coreml {

int run(std::span<const std::string_view> args, const std::optional<std::string>& standin_script, std::istream& in,
        std::ostream& out, std::ostream& diagnostics) {
  if (!args.empty() && args[0] == "--version") {
    out << kVersionLine << '\n' << std::flush;
    return kExitDone;
  }
  // This build carries no speech runtime: every other invocation gets the fixed answer, and input
  // is never read. Only the stand-in, asked for explicitly, serves.
  if (!standin_script) {
    out << kNotSupportedLine << '\n' << std::flush;
    return kExitNotSupported;
  }
  auto serve_args = parse_serve_args(args);
  if (!serve_args) {
    out << failure_line(serve_args.error()) << '\n' << std::flush;
    return kExitBadArguments;
  }
  auto script = read_standin_script(*standin_script);
  if (!script) {
    out << failure_line(script.error()) << '\n' << std::flush;
    return kExitLoadFailed;
  }
  return serve(*serve_args, standin_loader(std::move(*script)), in, out, diagnostics);
}

}  // namespace movrel_coreml
