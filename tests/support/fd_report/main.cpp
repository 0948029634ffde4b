// Writes the descriptors it holds, one "<number> <what it is>" line each, to the file named by its
// argument, or to standard output without one. The file is written aside and renamed into place,
// so a reader that sees it sees all of it.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string lines;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(dir)) continue;
    char target[512] = {};
    (void)!::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    lines += name + " " + target + "\n";
  }
  ::closedir(dir);
  if (argc < 2) return std::fputs(lines.c_str(), stdout) >= 0 ? 0 : 3;
  const std::string aside = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(aside.c_str(), "we");
  if (out == nullptr) return 4;
  const bool written = std::fputs(lines.c_str(), out) >= 0;
  if (std::fclose(out) != 0 || !written) return 5;
  return std::rename(aside.c_str(), argv[1]) == 0 ? 0 : 6;
}
