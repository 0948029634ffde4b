#include <iostream>
#include <string_view>
#include <vector>

#include "helper/program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return movrel_coreml::run(args, std::cout);
}
