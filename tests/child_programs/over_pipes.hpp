#pragma once
// What a child driven over pipes wrote to its standard output, once it has ended.
#include <string>

#include "platform/process/process.hpp"

namespace movrel_desktop_lib::testing {

inline std::string output_over_pipes(const platform::process::Command& command) {
  auto child = platform::process::Child::spawn(command);
  if (!child) return "";
  std::string text;
  platform::process::read_lines(child->take_stdout(), [&](std::string line) {
    text += line + "\n";
    return true;
  });
  child->wait();
  return text;
}

}  // namespace movrel_desktop_lib::testing
