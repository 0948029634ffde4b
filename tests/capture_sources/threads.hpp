#pragma once
// The names of this process's threads as the system shows them (cut to 15 bytes).
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace movrel_desktop_lib::testing {

inline std::multiset<std::string> thread_names() {
  std::multiset<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    if (std::getline(in, name)) out.insert(name);
  }
  return out;
}

}  // namespace movrel_desktop_lib::testing
