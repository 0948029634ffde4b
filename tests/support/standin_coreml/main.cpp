// standin-coreml serve --engine E --model M [--tokenizer T], with MOVREL_COREML_STANDIN naming the
// script of its stand-in runtime (standin.hpp).
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "support/standin_coreml/serve.hpp"
#include "support/standin_coreml/standin.hpp"

int main(int argc, char** argv) {
  using namespace standin_coreml;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* script_path = std::getenv(kStandinVariable);
  auto serve_args = parse_serve_args(args);
  if (!serve_args) {
    std::cout << failure_line(serve_args.error()) << '\n' << std::flush;
    return kExitBadArguments;
  }
  auto script = read_standin_script(script_path ? script_path : "");
  if (!script) {
    std::cout << failure_line(script.error()) << '\n' << std::flush;
    return kExitLoadFailed;
  }
  return serve(*serve_args, standin_loader(std::move(*script)), std::cin, std::cout, std::cerr);
}
