#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "helper/program.hpp"
#include "helper/standin.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::optional<std::string> standin;
  if (const char* v = std::getenv(movrel_coreml::kStandinVariable); v && *v) standin = v;
  return movrel_coreml::run(args, standin, std::cin, std::cout, std::cerr);
}
